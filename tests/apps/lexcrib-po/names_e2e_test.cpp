// SPDX-License-Identifier: MIT
// The files a run of lexcrib-po reads and writes: never an output over an
// input, standard output for "-o -", names with or without their extension,
// the template's date, the language and the code page a run is given.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "po_e2e.h"

namespace {

using namespace po_e2e;

// Every file under `dir` with its bytes (a link as "-> target"), to tell
// that a run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(item.path(), dir).string();
        if (item.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(item.path()).string();
        } else if (item.is_regular_file()) {
            files[name] = read_text(item.path());
        } else {
            files[name] = "(folder)";
        }
    }
    return files;
}

// A run whose output is one of its inputs, under any spelling or link, is
// refused before it reads or writes anything: status 2, and every file as
// it was.
TEST_F(LexcribPo, NoOutputReplacesAnInputOfTheSameRun) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    fs::copy_file(file("sample.pot"), file("de.po"));
    fs::copy_file(file("sample.pot"), file("po.str"));
    fs::copy_file(file("sample.txt"), file("de.txt"));
    fs::create_directory(file("sub"));
    fs::create_symlink("sample.str", file("link.str"));
    fs::create_hard_link(file("sample.str"), file("hard.str"));
    const std::map<std::string, std::string> before = snapshot(work_);
    const std::string rest = ", which this run reads; name another output\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"import", "-t", "sample", "de.po", "sample"},
         "sample.str: error: the output would replace the template sample.str" + rest},
        {{"import", "-t", "sample.str", "de.po", "./sample.str"},
         "./sample.str: error: the output would replace the template sample.str" + rest},
        {{"import", "-t", "sample", "de.po", "sub/../sample"},
         "sub/../sample.str: error: the output would replace the template sample.str" + rest},
        {{"import", "-t", "sample", "de.po", "link"},
         "link.str: error: the output would replace the template sample.str" + rest},
        {{"import", "-t", "sample", "de.po", "hard"},
         "hard.str: error: the output would replace the template sample.str" + rest},
        {{"import", "-t", "link", "de.po", "sample"},
         "sample.str: error: the output would replace the template link.str" + rest},
        {{"import", "-t", "sample", "po.str", "po"}, "po.str: error: the output would replace the PO file po.str" + rest},
        {{"import", "-t", "sample", "--code-page=sub/none.str", "de.po", "sub/./none"},
         "sub/./none.str: error: the output would replace the code page sub/none.str" + rest},
        {{"export", "sample", "-o", "sample.str"},
         "sample.str: error: the output would replace the template sample.str" + rest},
        {{"export", "sample", "-o", "./MBToUni.dat"},
         "./MBToUni.dat: error: the output would replace the code page MBToUni.dat" + rest},
        {{"export", "sample", "--translation", "de.txt", "-o", "de.txt"},
         "de.txt: error: the output would replace the translation de.txt" + rest},
        {{"export", "sample", "--translation", "hard.str", "-o", "sample.str"},
         "sample.str: error: the output would replace the template sample.str" + rest},
        {{"export", "link", "--translation", "de.txt", "-o", "hard.str"},
         "hard.str: error: the output would replace the template link.str" + rest},
    };
    for (const auto& [args, err] : cases) {
        const Outcome refused = run(args);
        EXPECT_EQ(refused.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(refused.err, err) << testing::PrintToString(args);
        EXPECT_EQ(refused.out, "") << testing::PrintToString(args);
        EXPECT_TRUE(snapshot(work_) == before) << testing::PrintToString(args) << " changed a file";
    }
}

// "-o -" writes the output to standard output, whole or not at all, and no
// file named "-".
TEST_F(LexcribPo, DashAsOutputIsStandardOutput) {
    const Outcome exported = run({"export", "sample", "-o", "-"});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(exported.out, kSamplePot);
    EXPECT_FALSE(fs::exists(file("-")));
    EXPECT_FALSE(fs::exists(file("sample.pot")));

    std::vector<std::u16string> lines;
    for (const auto& p : fixtures::sample_entries()) lines.push_back(fixtures::escaped_entry_text(p));
    lines[11] += u'\xD800';
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));
    const Outcome refused = run({"export", "sample", "--translation", "de.txt", "--output=-"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "de.txt:13: error: entry 11 holds the unpaired surrogate U+D800, which UTF-8 cannot carry\n"
              "lexcrib-po: found 1 fatal error\n");
}

// A table named with its extension, as tab completion types it, is the
// same table; for a translation, the extension picks the file, and without
// one the file that exists.
TEST_F(LexcribPo, ATableNamedWithItsExtensionIsTheSameTable) {
    ASSERT_EQ(run({"export", "sample.str"}).status, 0);
    EXPECT_EQ(read_text(file("sample.pot")), kSamplePot);
    fs::copy_file(file("sample.str"), file("UPPER.STR"));
    ASSERT_EQ(run({"export", "UPPER.STR"}).status, 0);
    EXPECT_NE(read_text(file("UPPER.pot")).find("#: UPPER.STR:0\n"), std::string::npos);

    const Outcome imported = run({"import", "-t", "sample.str", "sample.pot", "out.str"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(fixtures::read_file(file("out.str")), fixtures::read_file(file("sample.str")));
    EXPECT_FALSE(fs::exists(file("out.str.str")));

    // A translation table as an STR file and as a text file, each told
    // apart by its msgstr of entry 2.
    const auto msgstr_of_entry_2 = [&](const std::string& po) {
        const std::size_t at = po.find("msgctxt \"2\"");
        return po.substr(po.find("msgstr", at), po.find('\n', po.find("msgstr", at)) - po.find("msgstr", at));
    };
    std::vector<std::u16string> lines;
    for (const auto& p : fixtures::sample_entries()) lines.push_back(fixtures::escaped_entry_text(p));
    lines[2] = u"Weiter (Text)";
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));
    ASSERT_EQ(lexcrib({"de", "c"}).status, 0);
    lines[2] = u"Weiter (Datei)";
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));
    const std::vector<std::pair<std::string, std::string>> picks = {{"de.str", "msgstr \"Weiter (Text)\""},
                                                                    {"de.txt", "msgstr \"Weiter (Datei)\""}};
    for (const auto& [name, msgstr] : picks) {
        const Outcome exported = run({"export", "sample", "--translation", name});
        EXPECT_EQ(exported.status, 0) << name << exported.err;
        EXPECT_EQ(msgstr_of_entry_2(read_text(file("sample.po"))), msgstr) << name;
    }
    for (const char* name : {"de", "de.txt"}) EXPECT_EQ(run({"check", "-t", "sample.str", name}).status, 0) << name;
    const Outcome both = run({"export", "sample", "--translation", "de"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "de: error: both de.str and de.txt exist; name one with its extension\n");
    fs::remove(file("de.txt"));
    ASSERT_EQ(run({"export", "sample", "--translation", "de"}).status, 0);
    EXPECT_EQ(msgstr_of_entry_2(read_text(file("sample.po"))), "msgstr \"Weiter (Text)\"");
}

// The template's POT-Creation-Date is the time its STR file was written,
// or SOURCE_DATE_EPOCH where that is set, in UTC: the same table gives the
// same bytes. A translation is dated alike and names its language.
// gettext's checks then have nothing to say of the template's translation
// that msginit makes, nor of the translation export makes.
TEST_F(LexcribPo, TemplatesAreDatedAsGettextWantsThem) {
    const auto date_line = [&](const std::string& po) {
        const std::size_t at = po.find("\"POT-Creation-Date: ");
        return at == std::string::npos ? std::string("(none)") : po.substr(at, po.find('\n', at) - at);
    };
    // 2021-03-04 05:06:07 UTC.
    const auto written = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1614834367}});
    fs::last_write_time(file("sample.str"), written);
    const Outcome from_file = run_program(LEXCRIB_PO_BINARY, {"export", "sample"}, "env -u SOURCE_DATE_EPOCH TZ=Asia/Tokyo ");
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(date_line(read_text(file("sample.pot"))), "\"POT-Creation-Date: 2021-03-04 05:06+0000\\n\"");
    const std::vector<std::pair<std::string, std::string>> epochs = {
        {"0", "1970-01-01 00:00+0000"}, {"951782400", "2000-02-29 00:00+0000"}, {"253402300799", "9999-12-31 23:59+0000"}};
    for (const auto& [epoch, date] : epochs) {
        ASSERT_EQ(run_program(LEXCRIB_PO_BINARY, {"export", "sample"}, "SOURCE_DATE_EPOCH=" + epoch + " ").status, 0);
        EXPECT_EQ(date_line(read_text(file("sample.pot"))), "\"POT-Creation-Date: " + date + "\\n\"") << epoch;
    }
    for (const std::string bad : {"-1", "12x", "253402300800"}) {
        const Outcome refused = run_program(LEXCRIB_PO_BINARY, {"export", "sample", "-o", "bad.pot"},
                                            "SOURCE_DATE_EPOCH=" + bad + " ");
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_EQ(refused.err, "SOURCE_DATE_EPOCH: error: not a number of seconds since 1970 up to the year 9999: '" +
                                   bad + "'\n");
        EXPECT_FALSE(fs::exists(file("bad.pot")));
    }
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    EXPECT_EQ(read_text(file("sample.pot")), kSamplePot);

    fs::copy_file(file("sample.txt"), file("de.txt"));
    const Outcome translated = run({"export", "sample", "--translation", "de.txt", "-l", "pt_BR", "-o", "pt.po"});
    EXPECT_EQ(translated.status, 0) << translated.err;
    const std::string po = read_text(file("pt.po"));
    EXPECT_NE(po.find(std::string("\"POT-Creation-Date: ") + kCreationDate + "\\n\"\n\"PO-Revision-Date: " +
                      kCreationDate +
                      "\\n\"\n\"Last-Translator: Automatically generated\\n\"\n\"Language-Team: none\\n\"\n"
                      "\"Language: pt_BR\\n\"\n"),
              std::string::npos)
        << po;

    NEED(LEXCRIB_MSGINIT);
    NEED(LEXCRIB_MSGFMT);
    const Outcome init = tool(LEXCRIB_MSGINIT, {"--no-translator", "-l", "de", "-i", "sample.pot", "-o", "de.po"});
    ASSERT_EQ(init.status, 0) << init.err;
    for (const char* name : {"de.po", "pt.po"}) {
        const Outcome checked = tool(LEXCRIB_MSGFMT, {"-c", "-o", "/dev/null", name});
        EXPECT_EQ(checked.status, 0) << name;
        EXPECT_EQ(checked.err, "") << name;
    }
}

// The output's code page is the MBToUni.dat beside OUTBASE unless
// --code-page names one; check takes the template's, or the one named.
TEST_F(LexcribPo, ACodePageCanBeNamed) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    fs::create_directory(file("out"));
    const Outcome missing = run({"import", "-t", "sample", "sample.pot", "out/de"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "out/MBToUni.dat: error: cannot open: No such file or directory; out/de.str is encoded with the code "
              "page beside it: copy the game's MBToUni.dat there, or name one with --code-page=FILE\n");
    EXPECT_FALSE(fs::exists(file("out/de.str")));

    const Outcome named = run({"import", "-t", "sample", "--code-page=MBToUni.dat", "sample.pot", "out/de"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(fixtures::read_file(file("out/de.str")), fixtures::read_file(file("sample.str")));
    const Outcome gone = run({"import", "-t", "sample", "--code-page", "gone.dat", "sample.pot", "out/de"});
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err, "gone.dat: error: cannot open: No such file or directory\n");

    // A code page of ASCII alone lacks the letters of entries 6 to 8.
    std::u16string ascii;
    for (char16_t u = 0; u < 0x80; ++u) ascii.push_back(u);
    fixtures::write_file(file("ascii.dat"), fixtures::code_page_file(ascii));
    std::string po = read_text(file("sample.pot"));
    po = replaced(po, "Gruft\"\nmsgstr \"\"", "Gruft\"\nmsgstr \"T\xC3\xBCr\"");
    write_text(file("de.po"), po);
    fs::copy_file(file("sample.txt"), file("de.txt"));
    const Outcome po_checked = run({"check", "-t", "sample", "--code-page=ascii.dat", "de.po"});
    EXPECT_EQ(po_checked.status, 0);
    EXPECT_EQ(po_checked.err,
              "de.po:49: warning: entry 6: '\xC3\xBC' (U+00FC) is not in the code page ascii.dat; it would become "
              "\"_\"\n1 translated message, 10 untranslated messages.\n");
    const Outcome text_checked = run({"check", "-t", "sample", "--code-page=ascii.dat", "de"});
    EXPECT_EQ(text_checked.status, 0);
    EXPECT_NE(text_checked.err.find("de.txt:8: warning: entry 6: '\xC3\x96' (U+00D6) is not in the code page "
                                    "ascii.dat; it would become \"_\"\n"),
              std::string::npos)
        << text_checked.err;
    EXPECT_EQ(run({"check", "-t", "sample", "de"}).err, "");
}

}  // namespace
