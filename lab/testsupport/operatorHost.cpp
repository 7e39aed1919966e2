#include "lab/testsupport/operatorHost.h"

#include "lab/testsupport/operatorUser.h"

namespace twltest {

// Only the reference is kept, so the string must outlive the fixture.
OperatorHost::OperatorHost(const std::string& unavailable)
    : m_unavailable(unavailable)
{
}

void OperatorHost::SetUp()
{
    if (!m_unavailable.empty())
        GTEST_SKIP() << m_unavailable;
    m_host = m_net.AddNamespace("host");
    ASSERT_FALSE(m_host.empty()) << m_net.Error();
    ASSERT_TRUE(m_net.Connect(m_host, "eth0", {}, { "10.77.0.1/24" })) << m_net.Error();
}

std::string OperatorHost::HostTables()
{
    return m_net.RunIn(m_host, [] { return Tables(); }).value_or("?");
}

} // namespace twltest
