// The main of every Windows UI test: GoogleTest with the dialog driver installed on the
// thread the tests run on. The program's own start-up for tests (application object,
// settings) belongs in a gtest Environment registered from the program's test sources:
//     static auto* const env = ::testing::AddGlobalTestEnvironment(new ProgramStartup);
// Its SetUp runs after this main has installed the driver and before the first test.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "ui_driver.h"

int main(int argc, char** argv) {
    // Unbuffered, so a process that is ended from outside keeps every line it printed.
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    uidriver::install();
    return RUN_ALL_TESTS();
}
