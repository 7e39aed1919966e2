#pragma once
#include <functional>
#include <poll.h>
#include <string>
#include <vector>

namespace sim {

// The control socket: a Unix stream socket taking one command a line and
// giving one reply line each, from the handler. Non-blocking: the owner's
// poll loop adds AddPollFds() and passes the results to Process().
class ControlChannel {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    ControlChannel(std::string path, Handler handler);
    ~ControlChannel(); // closes and removes the socket file
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    bool Open(); // false with a message on stderr
    // Appends the channel's descriptors; Process() takes the same ones back.
    void AddPollFds(std::vector<pollfd>& fds);
    void Process(const pollfd* fds);
    // Sends what is still queued, blocking briefly (before the process ends).
    void Flush();

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
    };
    bool Read(Client& client); // false: drop

    std::string m_path;
    Handler m_handler;
    int m_fd = -1;
    std::vector<Client> m_clients;
};

} // namespace sim
