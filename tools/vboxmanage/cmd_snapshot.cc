// snapshot take, delete, restore, restorecurrent and list. A snapshot keeps a
// copy of the guest state file, so restoring it brings the guest back to that
// point; one taken while the machine ran restores to the "saved" state.
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "args.h"
#include "commands.h"
#include "language.h"
#include "output.h"
#include "registry.h"
#include "saved_state.h"
#include "settings.h"
#include "util.h"
#include "uuid.h"
#include "vm_requests.h"

namespace standin {

namespace {

// Text that normalize_uuid turns into something non-empty is reported as a UUID, in normalized
// form; anything else is reported as a name.
ComError snapshot_not_found(const std::string& what) {
    bool is_uuid = !normalize_uuid(what).empty();
    return {VBOX_E_OBJECT_NOT_FOUND,
            is_uuid ? "Could not find a snapshot with UUID {" + normalize_uuid(what) + "}"
                    : "Could not find a snapshot named '" + what + "'",
            "MachineWrap", "IMachine", ""};
}

PrintedFailure no_snapshots() {
    return {localized("This machine does not have any snapshots\n"), 1};
}

ComError running_machine(const Machine& m) {
    return {VBOX_E_INVALID_VM_STATE,
            std::string("Cannot delete the current state of the running machine (machine "
                        "state: ") +
                state_info(m.state).console + ")",
            "SessionMachine", "IMachine", ""};
}

// The guest state is copied first, under the new snapshot's UUID. Only then is the snapshot
// entered in a newly opened registry and committed, so a failed copy adds no snapshot.
void take(Context& ctx, Registry& reg, Machine& m, const std::vector<std::string>& args) {
    const std::string& name = arg_at(args, 3, "snapshot name");
    ParsedOptions o = parse_options(args, 4,
                                    {{"--description", true, "-desc"},
                                     {"--live", false, nullptr},
                                     {"--uniquename", true, nullptr}});
    if (!o.positional.empty()) throw SyntaxError{"Invalid parameter '" + o.positional[0] + "'"};
    Snapshot s;
    s.uuid = new_uuid();
    s.name = name;
    s.description = o.get("--description");
    s.time = now_epoch();
    std::string copy = m.snapshots_folder() + "/{" + s.uuid + "}.state";
    mkdir_p(m.snapshots_folder());
    // The UUID is copied because m belongs to the registry passed in, while the machine is looked
    // up again below in another one.
    std::string uuid = m.uuid;
    // Being online covers more than "running" and "paused". In the other online states the machine
    // is between states, and the snapshot is refused.
    if (is_online(m.state)) {
        if (m.state != "running" && m.state != "paused")
            throw ComError{VBOX_E_INVALID_VM_STATE,
                           std::string("Cannot take a snapshot of the machine while it is "
                                       "changing the state (machine state: ") +
                               state_info(m.state).console + ")",
                           "SessionMachine", "IMachine", ""};
        // The VM process copies the guest's state while it holds the guest.
        ask_vm_process(reg, m, "snapshot-take", copy);
        // This flag makes restore() bring the machine back as "saved" instead of "poweroff". The
        // writer is recorded so that the restored state can carry it.
        s.online = true;
        s.saved_by = state_writer(ctx.version.full, ctx.host.tag());
    } else {
        // A guest with no state file is not an error; the copy is attempted only when there is
        // something to copy.
        if (file_exists(m.guest_state_file()) && !copy_file(m.guest_state_file(), copy))
            throw ComError{VBOX_E_FILE_ERROR, "Could not save the snapshot state '" + copy + "'",
                           "SessionMachine", "IMachine", ""};
        // A machine that was "saved" also restores to "saved". saved_by stays empty on this path,
        // and restore() then uses the writer of the moment.
        s.online = m.state == "saved";
    }
    Registry again(ctx.home);
    Machine* now = again.find_machine(uuid);
    if (now == nullptr) throw machine_not_found(uuid);
    // guest_state stays empty when nothing was copied; restore() and remove() both test for that.
    if (file_exists(copy)) s.guest_state = copy;
    // The old current snapshot must be read before it is replaced: with A current, the new B gets
    // parent A and then becomes current itself.
    s.parent = now->current_snapshot;
    now->snapshots.push_back(s);
    now->current_snapshot = s.uuid;
    again.commit();
    print_progress();
    out("Snapshot taken. UUID: " + s.uuid + "\n");
}

// Only a snapshot with at most one child can go, and that child moves up to the deleted snapshot's
// parent.
void remove(Context& ctx, Registry& reg, Machine& m, const std::string& which) {
    Snapshot* s = m.snapshot(which);
    if (s == nullptr) throw snapshot_not_found(which);
    int children = 0;
    // Each comparison adds 0 or 1, so the sum is the number of direct children; grandchildren do
    // not count.
    for (const Snapshot& c : m.snapshots) children += c.parent == s->uuid;
    if (children > 1)
        throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                       strformat("Snapshot '%s' of the machine '%s' has more than one child "
                                 "snapshot (%d)",
                                 s->name.c_str(), m.name.c_str(), children),
                       "SessionMachine", "IMachine", ""};
    // Both UUIDs are copied because s and m point into the first registry, and the work below is
    // done in a second one.
    std::string snap_uuid = s->uuid, uuid = m.uuid;
    if (is_online(m.state)) {
        if (m.state != "running" && m.state != "paused")
            throw ComError{VBOX_E_INVALID_VM_STATE,
                           std::string("Invalid machine state: ") + state_info(m.state).console,
                           "SessionMachine", "IMachine", ""};
        ask_vm_process(reg, m, "snapshot-delete", snap_uuid);
    } else {
        // With no VM process to ask, the first registry is released before another is opened on
        // the same home.
        reg.release();
    }
    Registry again(ctx.home);
    Machine* now = again.find_machine(uuid);
    if (now == nullptr) throw machine_not_found(uuid);
    // The snapshot is looked up afresh, since it may have disappeared between the two registries.
    Snapshot* gone = now->snapshot(snap_uuid);
    if (gone == nullptr) throw snapshot_not_found(which);
    // In a chain A, B, C, deleting B gives C the parent A. Deleting the root A leaves B with an
    // empty parent, which makes B a root.
    for (Snapshot& c : now->snapshots)
        if (c.parent == snap_uuid) c.parent = gone->parent;
    if (now->current_snapshot == snap_uuid) now->current_snapshot = gone->parent;
    if (!gone->guest_state.empty()) unlink(gone->guest_state.c_str());
    // "gone" points into this vector, so everything that reads it has to come before the erase.
    now->snapshots.erase(now->snapshots.begin() + (gone - now->snapshots.data()));
    again.commit();
    print_progress();
}

void restore(Context& ctx, Registry& reg, Machine& m, Snapshot& s) {
    if (is_online(m.state)) throw running_machine(m);
    out("Restoring snapshot '" + s.name + "' (" + s.uuid + ")\n");
    if (!s.guest_state.empty()) {
        mkdir_p(m.guest_folder());
        // The state is copied, not moved, so the same snapshot can be restored again.
        if (!copy_file(s.guest_state, m.guest_state_file()))
            throw ComError{VBOX_E_FILE_ERROR,
                           "Could not restore the snapshot state '" + s.guest_state + "'",
                           "SessionMachine", "IMachine", ""};
    } else {
        // This snapshot was taken without a guest state file, so any present one is removed to
        // match.
        unlink(m.guest_state_file().c_str());
    }
    // The previous saved state is dropped whatever the snapshot holds. This comes before
    // create_saved_state() so that only the old file is unlinked.
    if (!m.saved_state.empty()) unlink(m.saved_state.c_str());
    m.saved_state.clear();
    m.resume_from.clear();
    m.state = "poweroff";
    if (s.online) {
        // The snapshot's state, as the VirtualBox that took it wrote it.
        m.saved_state = create_saved_state(
            m, s.saved_by.empty() ? state_writer(ctx.version.full, ctx.host.tag()) : s.saved_by);
        m.resume_from = "snapshot";
        m.state = "saved";
    }
    m.state_time = now_epoch();
    // The next snapshot will hang off this one: after A and B, restoring A and taking C gives A
    // two children, and remove() then refuses to delete A.
    m.current_snapshot = s.uuid;
    reg.commit();
    print_progress();
}

std::string listing(const Machine& m, bool details) {
    std::string text;
    // A lambda has no name of its own to call, so the recursion goes through a std::function
    // captured by reference.
    std::function<void(const Snapshot&, int)> walk = [&](const Snapshot& s, int depth) {
        // Roots are indented by 3 spaces, their children by 6, grandchildren by 9.
        std::string indent(static_cast<size_t>(3 * (depth + 1)), ' ');
        text += indent + "Name: " + s.name + " (UUID: " + s.uuid + ")" +
                (s.uuid == m.current_snapshot ? " *" : "") + "\n";
        if (details && !s.description.empty())
            text += indent + "Description:\n" + s.description + "\n";
        for (const Snapshot& c : m.snapshots)
            if (c.parent == s.uuid) walk(c, depth + 1);
    };
    // A walk starts at each snapshot with no parent and also at one whose parent is not in the
    // list; without the second case that branch would not be printed.
    for (const Snapshot& s : m.snapshots)
        if (s.parent.empty() ||
            m.snapshots.end() ==
                std::find_if(m.snapshots.begin(), m.snapshots.end(),
                             [&](const Snapshot& p) { return p.uuid == s.parent; }))
            walk(s, 0);
    return text;
}

}  // namespace

int cmd_snapshot(Context& ctx) {
    const std::string& target = arg_at(ctx.args, 1, "VM name");
    const std::string& action = arg_at(ctx.args, 2, "subcommand");
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    if (action == "take") {
        take(ctx, reg, m, ctx.args);
    } else if (action == "delete") {
        remove(ctx, reg, m, arg_at(ctx.args, 3, "snapshot name or UUID"));
    } else if (action == "restore") {
        Snapshot* s = m.snapshot(arg_at(ctx.args, 3, "snapshot name or UUID"));
        // args[3] exists here, because arg_at() has already fetched it.
        if (s == nullptr) throw snapshot_not_found(ctx.args[3]);
        restore(ctx, reg, m, *s);
    } else if (action == "restorecurrent") {
        Snapshot* s = m.snapshot(m.current_snapshot);
        if (s == nullptr) throw no_snapshots();
        restore(ctx, reg, m, *s);
    } else if (action == "list") {
        ParsedOptions o = parse_options(
            ctx.args, 3, {{"--details", false, nullptr}, {"--machinereadable", false, nullptr}});
        // An empty list is reported as a failure, not as empty output.
        if (m.snapshots.empty()) throw no_snapshots();
        // Machine-readable lines skip localized(), so their text does not vary with the language;
        // blank lines are dropped.
        if (o.has("--machinereadable")) {
            for (const std::string& line : split(machine_readable_snapshots(m), '\n'))
                if (!line.empty()) out(line + "\n");
        } else {
            out(localized(listing(m, o.has("--details"))));
        }
    } else {
        throw SyntaxError{"Invalid parameter '" + action + "'"};
    }
    return 0;
}

}  // namespace standin
