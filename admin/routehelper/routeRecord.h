#pragma once
// What the helper has added to the tables, in memory and in a state file,
// so that a helper that was killed leaves a list for the next one.
//
// State files live in the user's state folder, one per helper, named after
// the network namespace and the helper's process id. A helper holds a lock
// on its own file while it lives; a file whose lock can be taken belongs to
// a helper that is gone. Entries are recorded before they are written to
// the system and forgotten after they were removed, so a file never lists
// less than the system holds of ours.
//
// The folder is the user's to write, so a state file is a claim, not a
// proof: the next helper removes a listed entry only while the kernel still
// shows it as the helper's own (routeChecks.h, main.cpp).
#include "admin/routehelper/routeProtocol.h"

#include <functional>
#include <string>
#include <vector>

namespace routehelper {

struct tRECORDED {
    bool isRoute = true; // else a neighbour entry
    uint32_t address = 0;
    uint32_t interfaceIndex = 0; // where it was written, for its removal
    tMAC mac {}; // neighbour entry
    bool operator==(const tRECORDED&) const = default;
};

class TRouteRecord {
public:
    TRouteRecord() = default;
    ~TRouteRecord();
    TRouteRecord(const TRouteRecord&) = delete;
    TRouteRecord& operator=(const TRouteRecord&) = delete;

    // Opens the state folder, derived from the real user id and never from
    // the environment: /run/user/<uid>/twinlane-routes when the user has a
    // private runtime folder there, else /tmp/twinlane-routes-<uid>. It is
    // created if missing and refused unless it is a folder of this user that
    // no one else may enter (also when it is a link). Opened once; every file
    // in it is reached through it. False: the record is kept in memory only.
    bool OpenFolder();
    // The folder's path, for messages and tests; empty when none is open.
    const std::string& FolderPath() const { return m_folderPath; }

    // What the dead helpers of this network namespace left listed; their
    // files are deleted once remove has been handed the entries. Links and
    // anything that is not a plain file of this user are deleted unread.
    void CollectLeftovers(const std::function<void(const std::vector<tRECORDED>&)>& remove);

    // Creates this helper's own locked state file in the folder.
    bool Open();
    // Deletes the state file; call when nothing recorded is left.
    void Close();

    const std::vector<tRECORDED>& Entries() const { return m_entries; }
    bool Contains(const tRECORDED& entry) const;
    bool HoldsAddress(uint32_t address) const;
    // False when the user's helpers together hold kMaxEntriesPerUser entries.
    // Adding an entry that is already there changes nothing.
    bool Add(const tRECORDED& entry);
    void Remove(const tRECORDED& entry);

    // The text of a state file, and back (lines that don't read are skipped).
    static std::string Format(const std::vector<tRECORDED>& entries);
    static std::vector<tRECORDED> Parse(const std::string& text);

private:
    void Save();
    // Entries listed by the other living helpers of this user.
    std::size_t OthersEntries() const;

    std::vector<tRECORDED> m_entries;
    std::string m_folderPath;
    std::string m_name; // of our own state file
    int m_folder = -1;
    int m_fd = -1;
};

} // namespace routehelper
