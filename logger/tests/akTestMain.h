#pragma once
// The main of Alarmkeeper's window tests that listen: TWL_NETNS_QTEST_MAIN,
// with the windows laid out at 96 dpi as the program lays them out.
#include "lab/testsupport/qt/qtestMain.h"

#define AK_NETNS_QTEST_MAIN(TestObject)                                                                                \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        twltest::PrivateNetworkProblem() = twltest::EnterPrivateNetwork();                                             \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return twltest::QtExec(&tc, argc, argv);                                                                       \
    }

// In initTestCase of those tests: without a network namespace of its own the
// test would listen on the machine's ports, so it skips instead.
#define AK_SKIP_WITHOUT_NETNS()                                                                                        \
    do {                                                                                                               \
        if (!twltest::PrivateNetworkProblem().empty())                                                                 \
            QSKIP("needs a network namespace of its own (unshare(CLONE_NEWNET) failed; run as root)");                 \
    } while (false)
