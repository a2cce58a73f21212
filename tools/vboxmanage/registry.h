// The registry of machines and media in the VirtualBox user home: one file,
// read and written under an fcntl lock, replaced atomically, so concurrent
// invocations never lose an update. Each machine's settings file (NAME.vbox
// in its folder) mirrors its record and the media it uses, so registervm can
// bring it back after the registry is gone.
#ifndef HC_TOOLS_VBOXMANAGE_REGISTRY_H
#define HC_TOOLS_VBOXMANAGE_REGISTRY_H

#include <map>
#include <string>
#include <vector>

#include "home.h"
#include "model.h"

namespace standin {

class Registry {
  public:
    enum Mode { kLocked, kPeek };
    // kLocked takes the lock (held until commit(), release() or destruction)
    // and marks machines whose VM process died as aborted. kPeek only reads.
    explicit Registry(const Home& home, Mode mode = kLocked);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Writes the registry and the settings files that changed; keeps the lock.
    void commit();
    void release();
    const Home& home() const { return home_; }

    Machine* find_machine(const std::string& name_or_uuid);
    // Throws VBOX_E_OBJECT_NOT_FOUND when there is no such machine.
    Machine& machine(const std::string& name_or_uuid);
    Medium* medium_by_uuid(const std::string& uuid);
    Medium* medium_by_location(const std::string& location);
    void remove_machine(const std::string& uuid);
    // The machines with an attachment of the medium, and its children.
    std::vector<const Machine*> users_of(const std::string& medium_uuid) const;
    std::vector<const Medium*> children_of(const std::string& medium_uuid) const;
    // The text of a machine's settings file.
    std::string settings_text(const Machine& m) const;

    std::vector<Machine> machines;
    std::vector<Medium> media;
    double svc_start = 0;

  private:
    void lock();
    void load();
    void reap_dead_machines();

    Home home_;
    int lock_fd_ = -1;
    std::map<std::string, std::string> written_settings_;
};

// Parses registry or settings file text; false when it is not one.
bool parse_registry_text(const std::string& text, std::vector<Machine>& machines,
                         std::vector<Medium>& media, double* svc_start);

// Stops the network counters' current stretch and starts a new one when the
// machine executes with its cable connected.
void update_net_counting(Machine& m, double now);
// The rate at which the guest sends: its own, capped by the limit of the
// network bandwidth group of the first adapter. As in VirtualBox, a group
// limits what the VM sends, not what it receives.
double send_rate(const Machine& m);
// The bytes received and sent up to `now`.
void net_bytes(const Machine& m, double now, double& received, double& sent);

}  // namespace standin

#endif
