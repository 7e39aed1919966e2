#pragma once
// A lab with one namespace, "host", on 10.77.0.1/24: where the tests that
// run as the operator start the route helper or the program.
#include "lab/labNet.h"

#include <gtest/gtest.h>
#include <string>

namespace twltest {

class OperatorHost : public testing::Test {
protected:
    // unavailable: why the test operator can't be made here; the tests then
    // skip. Read at SetUp, since it is known only once the suite started.
    explicit OperatorHost(const std::string& unavailable);
    void SetUp() override;

    // Every IPv4 route and neighbour entry of the host namespace.
    std::string HostTables();
    std::string NamespacePath() const { return "/run/netns/" + m_host; }

    lab::LabNet m_net;
    std::string m_host;

private:
    const std::string& m_unavailable;
};

} // namespace twltest
