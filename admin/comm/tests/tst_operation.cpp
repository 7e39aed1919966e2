// Operations: the body on a worker of its own, its window steps in order on
// the window thread, modal steps holding the later ones, questions, abort;
// and the back-online check against loopback servers that come back, or not.
#include "admin/comm/ioBackOnline.h"
#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/ioModbus.h"
#include "admin/comm/ioOperation.h"
#include "lab/testsupport/testServers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A listener on 127.0.0.1:port, or -1.
int ListenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets the port be bound again even while earlier connections on it linger in
    // TIME_WAIT, so a port that was just released can be listened on at once.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is cast to uint16_t and put in network byte order, so a value above 65535 wraps
    // rather than failing.
    a.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Operation : public testing::Test {
protected:
    // Each suite derived from this one runs this again, so the application is created only if none
    // exists yet; argc and argv are static because QCoreApplication keeps referring to them after
    // construction.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_operation";
        static char* argv[] = { name, nullptr };
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    // Runs the window thread's events until done() or limitMs.
    static bool RunUntil(const std::function<bool()>& done, int limitMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        // Sleeps between events rather than spinning: a spinning window
        // thread would take the core the workers and servers need.
        QTimer tick;
        // The 5 ms ticks wake WaitForMoreEvents, so done() is checked again even when no other
        // event arrives; without them the wait could block past limitMs.
        tick.start(5);
        while (!done() && t.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // done() is asked once more, so a condition met right at the limit still counts as
        // success.
        return done();
    }
    static bool OnWindowThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
};

TEST_F(Operation, StepsRunInOrderOnTheWindowThreadAndAModalOneHoldsTheRest)
{
    std::vector<std::string> seen;
    bool allOnWindowThread = true;
    TIOOperation::TDone release;
    bool workerWentOn = false;
    // Atomic because the worker writes it while the window thread reads it in RunUntil; the other
    // captures are touched only by the posted steps or after they ran.
    std::atomic<bool> bodyEnded { false };
    TIOOperation op([&](TIOOperation& o) {
        o.Post([&] {
            seen.push_back("one");
            allOnWindowThread = allOnWindowThread && OnWindowThread();
        });
        o.PostModal([&](TIOOperation::TDone done) {
            seen.push_back("dialog");
            release = done;
        });
        o.Post([&] { seen.push_back("after the dialog"); });
        // The worker does not wait for the dialog.
        workerWentOn = true;
        bodyEnded = true;
    });
    bool finished = false;
    QObject::connect(&op, &TIOOperation::finished, [&] { finished = true; });
    EXPECT_FALSE(op.Running());
    op.Start();
    EXPECT_TRUE(op.Running());
    // Both must hold: the modal step has stored its TDone and the body has returned without
    // waiting for it.
    ASSERT_TRUE(RunUntil([&] { return bool(release) && bodyEnded; }));
    EXPECT_TRUE(workerWentOn);
    // Held: nothing after the dialog, and not finished, however long we wait.
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(seen, (std::vector<std::string> { "one", "dialog" }));
    EXPECT_FALSE(finished);
    release();
    release(); // a second call does nothing
    ASSERT_TRUE(RunUntil([&] { return finished; }));
    EXPECT_EQ(seen, (std::vector<std::string> { "one", "dialog", "after the dialog" }));
    EXPECT_TRUE(allOnWindowThread);
    EXPECT_FALSE(op.Running());
}

TEST_F(Operation, AskWaitsForItsAnswerOrGetsTheDefaultOnAbort)
{
    // Each pass builds a fresh operation: first answered normally, then aborted while the question
    // is open.
    for (const bool abort : { false, true }) {
        std::function<void(std::string)> answer;
        std::string got = "unset";
        // Set after got, so that this thread reads got only once it is written.
        std::atomic<bool> returned { false };
        TIOOperation op([&](TIOOperation& o) {
            // "abandoned" is the value Ask is expected to return when the operation is aborted
            // before a reply.
            got = o.Ask<std::string>([&](std::function<void(std::string)> reply) { answer = reply; }, "abandoned");
            returned = true;
        });
        bool finished = false;
        QObject::connect(&op, &TIOOperation::finished, [&] { finished = true; });
        op.Start();
        ASSERT_TRUE(RunUntil([&] { return bool(answer); }));
        RunUntil([] { return false; }, 50);
        EXPECT_FALSE(finished); // the worker still waits
        if (abort)
            op.Abort();
        else
            answer("secret");
        // On abort, Ask returning is enough here; finished is only expected after the late answer
        // below.
        ASSERT_TRUE(RunUntil([&] { return finished || (abort && returned); })) << abort;
        EXPECT_EQ(got, abort ? "abandoned" : "secret");
        if (abort) // the dialog's late answer goes nowhere, and lets the operation finish
            answer("late");
        ASSERT_TRUE(RunUntil([&] { return finished; }));
    }
}

TEST_F(Operation, AbortEndsPausesAndPendingReadsAtOnce)
{
    TScriptedServer silent([](const TBytes&, int) { return TScriptedAnswer {}; });
    TIOClientSocket socket;
    socket.SetHost("127.0.0.1");
    socket.SetPort(silent.Port());
    int paused = -1, exchanged = 0;
    std::chrono::steady_clock::time_point ended;
    TIOOperation op([&](TIOOperation& o) {
        // Aborted during the 60 s pause, so Pause must come back false and paused becomes 0.
        paused = o.Pause(60000) ? 1 : 0;
        o.Watch(&socket);
        uint8_t reply[19];
        exchanged
            = ModbusTransaction(&socket, 1, 4, 0x2504, 5, nullptr, reply, true, 60000, false, nullptr, &o.AbortFlag());
        o.Unwatch(&socket);
        ended = std::chrono::steady_clock::now();
    });
    op.Start();
    // 100 ms of events so the body is already inside its pause when Abort comes.
    RunUntil([] { return false; }, 100);
    const auto aborted = std::chrono::steady_clock::now();
    op.Abort();
    bool finished = false;
    QObject::connect(&op, &TIOOperation::finished, [&] { finished = true; });
    ASSERT_TRUE(RunUntil([&] { return finished; }, 10000));
    EXPECT_EQ(paused, 0);
    // Aborted before anything went out: nothing sent, no connection opened.
    EXPECT_EQ(exchanged, -1);
    // Measured from the abort, well under the 60 s that either the pause or the read would take.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - aborted).count(), 5000);
    EXPECT_EQ(silent.Connections(), 0);
}

TEST_F(Operation, AbortWakesAReadInProgress)
{
    TScriptedServer silent([](const TBytes&, int) { return TScriptedAnswer {}; });
    TIOClientSocket socket;
    socket.SetHost("127.0.0.1");
    socket.SetPort(silent.Port());
    int result = 0;
    TIOOperation op([&](TIOOperation& o) {
        o.Watch(&socket);
        uint8_t reply[19];
        // No abort flag here: the abort has to reach the read through the socket registered with
        // Watch.
        result = ModbusTransaction(&socket, 1, 4, 0x2504, 5, nullptr, reply, true, 60000, false, nullptr);
        o.Unwatch(&socket);
    });
    bool finished = false;
    QObject::connect(&op, &TIOOperation::finished, [&] { finished = true; });
    op.Start();
    // The request reaching the server means the worker is already blocked in its read.
    ASSERT_TRUE(silent.WaitForRequests(1));
    QElapsedTimer t;
    t.start();
    op.Abort();
    ASSERT_TRUE(RunUntil([&] { return finished; }, 10000));
    EXPECT_EQ(result, -1);
    EXPECT_LT(t.elapsed(), 5000); // not the 60 s of the read
}

// Two operations whose bodies block: each finishes by itself, neither waits
// for the other's question.
TEST_F(Operation, AQuestionOfOneHoldsUpNoOther)
{
    TLibmodbusServer server;
    TIOClientSocket a, b;
    for (TIOClientSocket* s : { &a, &b }) {
        s->SetHost("127.0.0.1");
        s->SetPort(server.Port());
    }
    std::function<void(bool)> answerB;
    int requestsA = 0, resultB = 0;
    TIOOperation opA([&](TIOOperation&) {
        uint8_t reply[12];
        for (int i = 0; i < 200; ++i)
            if (ModbusTransaction(&a, 1, 6, 0x3001, uint16_t(i), nullptr, reply, true, 0, true, nullptr) == 12)
                ++requestsA;
    });
    TIOOperation opB([&](TIOOperation& o) {
        if (o.Ask<bool>([&](std::function<void(bool)> reply) { answerB = reply; }, false)) {
            uint8_t reply[12];
            resultB = ModbusTransaction(&b, 1, 6, 0x3001, 1, nullptr, reply, true, 0, true, nullptr);
        }
    });
    bool finishedA = false, finishedB = false;
    QObject::connect(&opA, &TIOOperation::finished, [&] { finishedA = true; });
    QObject::connect(&opB, &TIOOperation::finished, [&] { finishedB = true; });
    // B is started first and its question left open before A starts, so A runs while B waits.
    opB.Start();
    ASSERT_TRUE(RunUntil([&] { return bool(answerB); }));
    opA.Start();
    ASSERT_TRUE(RunUntil([&] { return finishedA; }));
    EXPECT_EQ(requestsA, 200);
    EXPECT_FALSE(finishedB);
    a.Close(); // the server serves one connection at a time
    answerB(true);
    ASSERT_TRUE(RunUntil([&] { return finishedB; }));
    EXPECT_EQ(resultB, 12);
}

// ---- back online ----

class BackOnline : public Operation {
protected:
    // SocketTimeout is a shared global; it is saved and restored so one test's value does not
    // carry into the next.
    void SetUp() override { m_saved = SocketTimeout.load(); }
    void TearDown() override { SocketTimeout = m_saved; }
    int m_saved = 0;
};

TEST_F(BackOnline, ComesBackAfterADowntime)
{
    // The port refuses for 1.5 s, then something listens on it again.
    const int port = ClosedPort();
    std::atomic<int> seen { -1 };
    // The wait runs on its own thread because this thread must open the listener while it is going
    // on.
    std::thread check([&] { seen = WaitBackOnline("127.0.0.1", port, 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Binding can fail if another process took the freed port in the meantime; the test is then
    // skipped after the join.
    const int listener = ListenOn(port);
    check.join();
    if (listener < 0)
        GTEST_SKIP() << "the port was taken meanwhile";
    ::close(listener);
    // The port refused for 1.5 s, so no earlier success is possible; the upper bound allows one
    // last gap between attempts plus 1 s of slack.
    ASSERT_GE(seen.load(), 1500);
    EXPECT_LT(seen.load(), 1500 + kBackOnlineLastGapMs + 1000);
    // rfind with position 0 matches only at the start, so this checks the text begins with the
    // phrase.
    EXPECT_EQ(BackOnlineText(seen.load()).rfind("back online after ", 0), 0u);
}

TEST_F(BackOnline, StaysAwayUntilTheLimit)
{
    const struct {
        const char* name;
        int port;
    } cases[] = { { "refused", ClosedPort() } };
    for (const auto& c : cases) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(WaitBackOnline("127.0.0.1", c.port, 2500), -1) << c.name;
        EXPECT_GE(t.elapsed(), 2500) << c.name;
        // A refused port may overrun the limit by up to one attempt plus 1 s of slack.
        EXPECT_LT(t.elapsed(), 2500 + kBackOnlineAttemptMs + 1000) << c.name;
    }
    TDeafListener deaf;
    if (!deaf.Ready())
        GTEST_SKIP() << "no silent port to test with";
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(WaitBackOnline("127.0.0.1", deaf.Port(), 2500), -1);
    EXPECT_GE(t.elapsed(), 2500);
    // A silent port gets no attempt length added: the wait must end within 1 s of the limit.
    EXPECT_LT(t.elapsed(), 2500 + 1000);
    EXPECT_EQ(NotBackText(60000), "did not come back within 60 s");
    // The expected texts round to whole seconds: 2500 ms gives "3 s" and 9400 ms gives "9 s".
    EXPECT_EQ(NotBackText(2500), "did not come back within 3 s");
    EXPECT_EQ(BackOnlineText(9400), "back online after 9 s");
}

TEST_F(BackOnline, AbortEndsTheWait)
{
    TDeafListener deaf;
    if (!deaf.Ready())
        GTEST_SKIP() << "no silent port to test with";
    int seen = 0;
    // Passing the operation lets its abort reach the wait, which would otherwise last the full 60
    // s.
    TIOOperation op([&](TIOOperation& o) { seen = WaitBackOnline("127.0.0.1", deaf.Port(), 60000, &o); });
    bool finished = false;
    QObject::connect(&op, &TIOOperation::finished, [&] { finished = true; });
    op.Start();
    // 1.5 s of events so the body is inside a connect attempt to the silent port when the abort
    // comes.
    RunUntil([] { return false; }, 1500); // into a connect attempt
    QElapsedTimer t;
    t.start();
    op.Abort();
    ASSERT_TRUE(RunUntil([&] { return finished; }, 10000));
    EXPECT_EQ(seen, -1);
    // Ended within 1 s of the abort, not at the end of the attempt or the 60 s limit.
    EXPECT_LT(t.elapsed(), 1000);
}

} // namespace
