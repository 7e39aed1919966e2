// The request lines the program writes are the ones the helper reads, and
// the helper's reading is strict.
#include "admin/routehelper/routeProtocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace routehelper;

namespace {

// Gives the address in network byte order, as inet_addr does, so the tests compare raw values with
// what the parser returns.
uint32_t A(const char* text)
{
    return inet_addr(text);
}

} // namespace

// Each request is formatted, its newline cut off, and parsed again, and every field must come back
// unchanged.
TEST(RouteProtocol, EveryRequestReadsBackAsWritten)
{
    TRequest route { TCommand::Route, A("10.99.0.5"), 32, 7, A("10.77.0.1"), 0, 20, {} };
    // 4294967295 is the largest 32-bit metric, so the round trip covers the top of the unsigned
    // range.
    TRequest viaGateway { TCommand::Route, A("10.99.0.6"), 32, 7, A("10.77.0.1"), A("10.77.0.2"), 4294967295u, {} };
    // 2147483647 is the largest signed 32-bit interface index; one more is refused in the
    // strict-reading test.
    TRequest neigh { TCommand::Neigh, A("10.99.0.5"), 32, 2147483647, 0, 0, 0, { 0x02, 0x00, 0x5E, 0x10, 0xAB, 0xFF } };
    TRequest delRoutes { TCommand::DelRoutes, A("255.255.255.254"), 32, 0, 0, 0, 0, {} };
    TRequest delNeigh { TCommand::DelNeigh, A("1.2.3.4"), 32, 0, 0, 0, 0, {} };
    TRequest hello { TCommand::Hello };
    TRequest clear { TCommand::Clear };
    TRequest release { TCommand::Release };
    for (const TRequest& r : { route, viaGateway, neigh, delRoutes, delNeigh, hello, clear, release }) {
        const std::string line = FormatRequest(r);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        // A written line must stay shorter than kMaxRequestLength, because text of exactly that
        // length is refused as Oversized.
        ASSERT_LT(line.size(), kMaxRequestLength);
        // The parser gets the line without its newline, as a line reader hands it over.
        const tPARSED p = ParseRequest(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(p.request);
        EXPECT_EQ(p.request->command, r.command);
        EXPECT_EQ(p.request->address, r.address);
        EXPECT_EQ(p.request->interfaceIndex, r.interfaceIndex);
        EXPECT_EQ(p.request->source, r.source);
        EXPECT_EQ(p.request->nextHop, r.nextHop);
        EXPECT_EQ(p.request->metric, r.metric);
        EXPECT_EQ(p.request->mac, r.mac);
    }
}

// Only four decimal parts of 0 to 255 pass, with no leading zero, sign, space or hex, and each
// good address formats back to the same text.
TEST(RouteProtocol, AddressesAndNumbersAreReadStrictly)
{
    const struct {
        const char* text;
        bool good;
    } rows[] = {
        { "0.0.0.0", true },
        { "255.255.255.255", true },
        { "10.99.0.5", true },
        { "256.0.0.1", false },
        { "10.99.0", false },
        { "10.99.0.5.1", false },
        { "010.99.0.5", false },
        { "10.99.0.+5", false },
        { "10.99..5", false },
        { " 10.99.0.5", false },
        { "0x0a.99.0.5", false },
        { "", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseAddress(row.text).has_value(), row.good);
        if (row.good) {
            EXPECT_EQ(FormatAddress(*ParseAddress(row.text)), row.text);
        }
    }
    // A prefix over 32, a metric beyond 32 bits, an index past the signed range, a MAC with dashes
    // and a trailing space each make the request fail.
    EXPECT_FALSE(ParseRequest("route 10.99.0.5/33 2 10.77.0.1 direct 20").request);
    EXPECT_FALSE(ParseRequest("route 10.99.0.5/32 2 10.77.0.1 direct 4294967296").request);
    EXPECT_FALSE(ParseRequest("route 10.99.0.5/32 2147483648 10.77.0.1 direct 20").request);
    EXPECT_FALSE(ParseRequest("neigh 10.99.0.5 2 02-00-5e-10-00-05").request);
    EXPECT_FALSE(ParseRequest("hello ").request);
    EXPECT_EQ(ParseRequest(std::string(kMaxRequestLength, 'x')).reason, TReason::Oversized);
}

TEST(RouteProtocol, AnswersStayOneLine)
{
    // Line breaks in the text become spaces, so an answer stays one line; the code comes first as
    // a number, 12 for SystemError.
    const std::string line = FormatAnswer(TReason::SystemError, "one\ntwo\rthree");
    EXPECT_EQ(line, "12 one two three\n");
    const auto answer = ParseAnswer(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->reason, TReason::SystemError);
    EXPECT_EQ(answer->text, "one two three");
    // An answer without a number, or with 99, is not read as any reason.
    EXPECT_FALSE(ParseAnswer("ok"));
    EXPECT_FALSE(ParseAnswer("99 unknown code"));
    // Every code reads back, and none is without its text.
    for (int code = 0; code <= static_cast<int>(kLastReason); ++code) {
        const auto reason = static_cast<TReason>(code);
        const std::string text = FormatAnswer(reason, ReasonText(reason));
        const auto back = ParseAnswer(std::string_view(text).substr(0, text.size() - 1));
        ASSERT_TRUE(back) << code;
        EXPECT_EQ(back->reason, reason);
        EXPECT_NE(back->text, "unknown reason");
    }
}
