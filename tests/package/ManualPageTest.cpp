#include "common/Defaults.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempTree.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace pw;
using namespace pw::test;

TEST(ManualPage, ShowsTheProgramsDefaults) {
    // The page as man shows it (groff comes with man-db).
    const QString groff = QStandardPaths::findExecutable("groff");
    ASSERT_FALSE(groff.isEmpty()) << "no groff";
    const ProgramResult r =
        runProgram(groff.toLocal8Bit(),
                   {"-man", "-Tutf8", "-P-cbou", sourcePath("packaging/man/pagewarden-cli.1")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Without blanks, and with words hyphenated at a line's end made whole, a value the page
    // spreads over several lines reads as one.
    QByteArray text = r.out;
    text.replace("\u2010\n", "");
    text.removeIf([](char c) { return c == ' ' || c == '\n'; });
    for (const QByteArray& value : {DefaultRule, DefaultMasks, DefaultKeyword})
        EXPECT_TRUE(text.contains(value)) << "the manual page does not show " << value.constData();
}
