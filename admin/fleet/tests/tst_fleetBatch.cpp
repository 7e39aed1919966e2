// Batches against simulated servers on loopback, without a window: at most
// N at once, Cancel with the abandon write after the record under way, the
// rows' results for each way a server fails, and the summary as CSV.
#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/ioModbus.h"
#include "admin/fleet/fleetBatch.h"
#include "admin/maintenance/firmware/skpWriter.h"
#include "lab/testsupport/simProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

using TBytes = std::vector<uint8_t>;

// Fixed filler whose bytes step by 13 from seed, wrapping in uint8_t, so records made with
// different seeds hold different bytes.
TBytes Filled(size_t n, uint8_t seed)
{
    TBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13);
    return b;
}

// The operations of the servers below; a test that ends early deletes them
// (aborting them), which lets their servers and simulators go.
std::vector<QPointer<TIOOperation>>& Operations()
{
    // A function-local static, so every test and every TSimServer shares one list; a QPointer
    // entry turns null once its operation is deleted.
    static std::vector<QPointer<TIOOperation>> ops;
    return ops;
}

// A simulator as a batch server: its own connection, its own operation.
class TSimServer : public TFleetServer, public TFirmwareLink {
public:
    // The simulator starts in the constructor, and the socket is pointed at its Modbus port before
    // any request.
    explicit TSimServer(std::vector<std::string> args)
        : sim(std::move(args), false)
    {
        m_socket.SetHost("127.0.0.1");
        m_socket.SetPort(sim.ModbusPort());
    }
    QString Address() const override { return QStringLiteral("127.0.0.1:%1").arg(sim.ModbusPort()); }
    std::string Host() const override { return "127.0.0.1"; }
    int Port() const override { return sim.ModbusPort(); }
    TFirmwareLink& Link() override { return *this; }
    TIOOperation* Start(TIOOperation::TBody body) override
    {
        // Only one operation per server at a time: a second Start while one runs is refused with
        // null, which is what TFleetServer allows for a busy server.
        if (m_op)
            return nullptr;
        // Not owned here: its body holds this server.
        m_op = new TIOOperation(std::move(body));
        // The connection uses the operation as its context, so Qt breaks it when the operation is
        // destroyed; deleteLater waits until control returns to the event loop, after finished has
        // been handled.
        QObject::connect(m_op, &TIOOperation::finished, m_op, [this] {
            m_op->deleteLater();
            m_op = nullptr;
        });
        // Recorded so TearDown can delete any operation that a test left running when it ended
        // early.
        Operations().push_back(m_op);
        m_op->Start();
        return m_op;
    }
    // Stores the outcome for the test to check; the operation name is not used.
    void Finished(const QString&, const QString& result, bool succeeded) override
    {
        finishedWith = result;
        ok = succeeded;
    }
    int Request(uint32_t functionCode, uint32_t number, uint16_t countOrValue, const uint8_t* data, uint8_t* reply,
        int timeout, bool retry) override
    {
        // Unit id 1, a reply span fixed at kFirmwareReplySize, and a callback that lets
        // ModbusTransaction close this server's own socket.
        return ModbusTransaction(&m_socket, 1, functionCode, number, countOrValue, data,
            std::span<uint8_t>(reply, kFirmwareReplySize), true, timeout, retry, [this] { m_socket.Close(); });
    }
    // The frames after the first n, without their transaction identifiers.
    std::vector<std::string> Frames(size_t from = 0) const
    {
        std::vector<std::string> out;
        const auto all = sim.FrameLog();
        for (size_t i = from; i < all.size(); ++i)
            out.push_back(all[i].substr(6));
        return out;
    }
    twltest::SimProcess sim;
    QString finishedWith;
    bool ok = false;

private:
    TIOClientSocket m_socket;
    QPointer<TIOOperation> m_op;
};

class FleetBatch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // argc and argv are static because QCoreApplication keeps referring to them for as long as
        // it lives.
        static int argc = 1;
        static char name[] = "test_fleetBatch";
        static char* argv[] = { name, nullptr };
        // Created once for the whole suite and never deleted, since a process can have only one
        // QCoreApplication.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    // SocketTimeout is a global that some tests lower, so each test saves it here and TearDown
    // puts it back.
    void SetUp() override { m_savedTimeout = SocketTimeout.load(); }
    void TearDown() override
    {
        // Deleting an operation aborts it and lets go of its server and simulator; for an entry
        // already null, the delete does nothing.
        for (QPointer<TIOOperation>& op : Operations())
            delete op.data();
        Operations().clear();
        SocketTimeout = m_savedTimeout;
    }

    // Pumps the event loop until done is true or limitMs has passed. The 5 ms timer wakes
    // WaitForMoreEvents at least that often, so done and the clock are checked again.
    static bool RunUntil(const std::function<bool()>& done, int limitMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        QTimer tick;
        tick.start(5);
        while (!done() && t.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The last check means a condition met in the final pass still counts.
        return done();
    }
    static std::shared_ptr<const TFirmwareImage> Image(const std::vector<TSkpMemoryRecord>& records)
    {
        auto image = std::make_shared<TFirmwareImage>();
        // Builds an SKP package in memory and loads it through TFirmwareImage::Load, so the
        // checksums and CRCs are real.
        const TBytes bytes = SkpPackageBytes(records);
        TSkpMemorySource source(bytes.data(), bytes.size());
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value; a failure still counts against the test.
        EXPECT_EQ(image->Load(source), TSkpError::None);
        return image;
    }
    int m_savedTimeout = 0;
};

TEST_F(FleetBatch, AtMostNAtOnceAndEveryServerUpdated)
{
    std::vector<std::shared_ptr<TFleetServer>> servers;
    std::vector<TSimServer*> sims;
    // With parallel set to 2, six servers run in three rounds, so the limit has to hold again and
    // again.
    for (int i = 0; i < 6; ++i) {
        auto s = std::make_shared<TSimServer>(
            std::vector<std::string> { "--restart-time", "100", "--commit-delay", "200", "--http-port", "-1" });
        // Without the simulator, the test is skipped rather than failed.
        if (!s->sim.Started())
            GTEST_SKIP() << "simulated server not available: " << s->sim.Output();
        sims.push_back(s.get());
        servers.push_back(s);
    }
    TFleetSettings settings;
    settings.kind = TFleetKind::Firmware;
    // Two records of 600 and 7 bytes; the odd one is padded to 8, so each server gets 608 bytes.
    settings.image = Image({ { 0, Filled(600, 1) }, { 1, Filled(7, 2) } });
    settings.parallel = 2;
    settings.backOnlineLimitMs = 10000;
    TFleetBatch batch(settings, servers);
    int mostSeen = 0;
    QTimer look;
    // Sampled every 5 ms, alongside the batch's own MostAtOnce count, which also catches a peak
    // that falls between two samples.
    QObject::connect(&look, &QTimer::timeout, [&] { mostSeen = std::max(mostSeen, batch.Working()); });
    look.start(5);
    batch.Start();
    ASSERT_TRUE(RunUntil([&] { return !batch.Running(); }));
    EXPECT_EQ(batch.MostAtOnce(), 2);
    EXPECT_LE(mostSeen, 2);
    for (int i = 0; i < 6; ++i) {
        const TFleetRow& row = batch.Rows()->Row(i);
        EXPECT_EQ(row.state, TFleetState::BackOnline) << i << " " << row.StateText().toStdString();
        EXPECT_TRUE(row.detail.startsWith(QStringLiteral("back online after "))) << i;
        // sent equal to total means each row's progress reached 100 %.
        EXPECT_EQ(row.sent, row.total);
        EXPECT_TRUE(sims[size_t(i)]->ok);
        // The simulator's own count, so both records are seen to reach the device and not only the
        // row.
        EXPECT_EQ(sims[size_t(i)]->sim.Status("records"), "2");
    }
    // All six BackOnline gives "6 done" alone, since kinds with a zero count are left out.
    EXPECT_EQ(batch.Rows()->Totals(), QStringLiteral("6 done"));
}

// Each way a server fails is told as it happened, in the rows and the CSV.
TEST_F(FleetBatch, EveryFailureIsToldAsItHappened)
{
    // SocketTimeout is lowered to 800 for this test; SetUp saved the old value and TearDown
    // restores it.
    SocketTimeout = 800;
    // One server per outcome, in row order: a plain success, a refused commit, a different
    // password, a server that never answers, and one whose restart lasts far beyond the 2 s limit.
    const std::vector<std::vector<std::string>> args {
        { "--restart-time", "100", "--commit-delay", "0", "--http-port", "-1", "--password", "pw" },
        { "--restart-time", "100", "--commit-delay", "0", "--http-port", "-1", "--password", "pw", "--fault",
            "exception 4 fn 6 addr 0x3084" },
        { "--restart-time", "100", "--commit-delay", "0", "--http-port", "-1", "--password", "other" },
        { "--restart-time", "100", "--commit-delay", "0", "--http-port", "-1", "--fault", "silence" },
        { "--restart-time", "60000", "--commit-delay", "0", "--http-port", "-1", "--password", "pw" },
    };
    std::vector<std::shared_ptr<TFleetServer>> servers;
    std::vector<TSimServer*> sims;
    for (const auto& a : args) {
        auto s = std::make_shared<TSimServer>(a);
        if (!s->sim.Started())
            GTEST_SKIP() << "simulated server not available: " << s->sim.Output();
        sims.push_back(s.get());
        servers.push_back(s);
    }
    TFleetSettings settings;
    settings.kind = TFleetKind::Firmware;
    settings.image = Image({ { 0, Filled(300, 1) } });
    settings.password = "pw";
    // parallel equals the number of servers, so all five start at once.
    settings.parallel = 5;
    settings.backOnlineLimitMs = 2000;
    TFleetBatch batch(settings, servers);
    batch.Start();
    ASSERT_TRUE(RunUntil([&] { return !batch.Running(); }));
    // Only prefixes are compared, since the times in the texts vary; entry i belongs to server i.
    const QStringList expected {
        QStringLiteral("back online after "),
        QStringLiteral("failed: record 1 of 1, commit: refused (exception 4)"),
        QStringLiteral("failed: wrong password"),
        QStringLiteral("failed: password not read: no answer"),
        QStringLiteral("failed: did not come back within 2 s"),
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(batch.Rows()->Row(i).StateText().startsWith(expected[i]))
            << i << ": " << batch.Rows()->Row(i).StateText().toStdString();
    // The one with another password was asked once, and nothing was written.
    EXPECT_EQ(sims[2]->Frames(), std::vector<std::string> { "00 00 00 06 01 04 25 03 00 05" });
    // The refused commit was followed by the abandon write.
    EXPECT_EQ(sims[1]->Frames().back(), "00 00 00 06 01 06 30 00 00 00");
    EXPECT_EQ(batch.Rows()->Totals(), QStringLiteral("1 done, 4 failed"));
    // SkipEmptyParts drops the empty piece after the last CRLF, which leaves the header and five
    // rows.
    const QStringList csv = batch.Rows()->Csv(batch.OperationName()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 6);
    EXPECT_EQ(csv[0], QStringLiteral("server,operation,result,detail,seconds"));
    EXPECT_TRUE(csv[1].startsWith(servers[0]->Address() + QStringLiteral(",Firmware Update,ok,back online after ")));
    // This detail holds a comma, so it arrives quoted.
    EXPECT_TRUE(csv[2].startsWith(servers[1]->Address()
        + QStringLiteral(",Firmware Update,failed,\"record 1 of 1, commit: refused (exception 4)\",")));
    EXPECT_TRUE(csv[5].startsWith(
        servers[4]->Address() + QStringLiteral(",Firmware Update,failed,did not come back within 2 s,")));
    // The server's Finished gets the detail alone, without the "failed: " prefix that the row text
    // carries.
    EXPECT_EQ(sims[4]->finishedWith, QStringLiteral("did not come back within 2 s"));
}

// Cancel while the first two update: no further server starts; each of the
// two finishes the record it is in, commit included, and then gets the
// abandon write; none is left in the middle of a record.
TEST_F(FleetBatch, CancelLeavesNoServerInTheMiddleOfARecord)
{
    std::vector<std::shared_ptr<TFleetServer>> servers;
    std::vector<TSimServer*> sims;
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_shared<TSimServer>(
            std::vector<std::string> { "--restart-time", "100", "--commit-delay", "400", "--http-port", "-1" });
        if (!s->sim.Started())
            GTEST_SKIP() << "simulated server not available: " << s->sim.Output();
        sims.push_back(s.get());
        servers.push_back(s);
    }
    TFleetSettings settings;
    settings.kind = TFleetKind::Firmware;
    // Three 2000-byte records and a 400 ms commit delay keep each server busy long enough for
    // Cancel to land in the middle of a record.
    settings.image = Image({ { 0, Filled(2000, 1) }, { 1, Filled(2000, 2) }, { 2, Filled(2000, 3) } });
    settings.parallel = 2;
    TFleetBatch batch(settings, servers);
    batch.Start();
    // In the middle of record 1 of the first server (its data or its commit).
    ASSERT_TRUE(RunUntil([&] {
        const TFleetRow& r = batch.Rows()->Row(0);
        return (r.state == TFleetState::Record || r.state == TFleetState::Committing) && r.record == 1;
    }));
    // With parallel set to 2, servers 2 and 3 have not started when Cancel is called.
    batch.Cancel();
    ASSERT_TRUE(RunUntil([&] { return !batch.Running(); }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(batch.Rows()->Row(i).state, TFleetState::Cancelled) << i;
        const auto frames = sims[size_t(i)]->Frames();
        // Checked before frames.size() - 2 is used, which would wrap around with fewer than two
        // frames.
        ASSERT_GE(frames.size(), 2u);
        // The commit of the record under way, then the abandon write.
        EXPECT_EQ(frames[frames.size() - 2], "00 00 00 06 01 06 30 84 00 00") << i;
        EXPECT_EQ(frames.back(), "00 00 00 06 01 06 30 00 00 00") << i;
        // Only the record under way was taken: the simulator counts one record, not three.
        EXPECT_EQ(sims[size_t(i)]->sim.Status("records"), "1") << i;
    }
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(batch.Rows()->Row(i).state, TFleetState::Cancelled) << i;
        // Servers that never started still end as Cancelled, with no frame sent and Finished
        // called with "cancelled".
        EXPECT_FALSE(batch.Rows()->Row(i).started) << i;
        EXPECT_TRUE(sims[size_t(i)]->Frames().empty()) << i;
        EXPECT_EQ(sims[size_t(i)]->finishedWith, QStringLiteral("cancelled"));
    }
    // Zero done is still shown, and all four rows count as cancelled.
    EXPECT_EQ(batch.Rows()->Totals(), QStringLiteral("0 done, 4 cancelled"));
}

TEST_F(FleetBatch, RestartsAndTheirResults)
{
    std::vector<std::shared_ptr<TFleetServer>> servers;
    // The second server gets a fault, so its restart or reset is refused, while the first behaves
    // normally.
    for (const char* fault : { "none", "exception 4 fn 8" }) {
        auto s = std::make_shared<TSimServer>(
            std::vector<std::string> { "--restart-time", "100", "--http-port", "-1", "--fault", fault });
        if (!s->sim.Started())
            GTEST_SKIP() << "simulated server not available: " << s->sim.Output();
        servers.push_back(s);
    }
    // Both kinds reuse the same two servers, so the first must be up again before the second batch
    // begins.
    for (const TFleetKind kind : { TFleetKind::Restart, TFleetKind::Reset }) {
        TFleetSettings settings;
        settings.kind = kind;
        settings.backOnlineLimitMs = 10000;
        TFleetBatch batch(settings, servers);
        batch.Start();
        ASSERT_TRUE(RunUntil([&] { return !batch.Running(); }));
        EXPECT_EQ(batch.Rows()->Row(0).state, TFleetState::BackOnline);
        EXPECT_EQ(batch.Rows()->Row(1).StateText(),
            kind == TFleetKind::Reset ? QStringLiteral("failed: reset: refused (exception 4)")
                                      : QStringLiteral("failed: restart: refused (exception 4)"));
        // Restart and Reset leave total at 0, so Percent gives -1 and no bar is drawn.
        EXPECT_EQ(batch.Rows()->Row(0).Percent(), -1);
        auto& first = static_cast<TSimServer&>(*servers[0]);
        EXPECT_EQ(first.Frames().back(),
            kind == TFleetKind::Reset ? "00 00 00 06 01 08 00 01 55 AA" : "00 00 00 06 01 08 00 01 FF 00");
        // Waits for the first simulator to finish restarting before the next kind uses it again.
        ASSERT_TRUE(first.sim.WaitUp());
    }
}

} // namespace
