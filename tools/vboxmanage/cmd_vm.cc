// createvm, registervm, unregistervm, modifyvm and showvminfo.
#include <stdlib.h>
#include <unistd.h>

#include "args.h"
#include "commands.h"
#include "language.h"
#include "machine_arch.h"
#include "media.h"
#include "output.h"
#include "registry.h"
#include "saved_state.h"
#include "settings.h"
#include "util.h"
#include "uuid.h"
#include "vbox_log.h"

namespace standin {

// Creates, registers, removes, edits and prints virtual machines, working on the registry kept
// under ctx.home. A handler takes its arguments apart, opens a Registry, finds or builds a
// Machine, checks it and then acts; refusals leave as a thrown SyntaxError or ComError, and
// success returns 0. Changes are made in the Registry object and take hold with commit(), so the
// checks come before the changes. The exception is cmd_modifyvm, which commits even when an option
// fails.
int cmd_createvm(Context& ctx) {
    std::vector<OptionSpec> specs = {{"--name", true, nullptr},     {"--basefolder", true, nullptr},
                                     {"--ostype", true, nullptr},   {"--register", false, nullptr},
                                     {"--uuid", true, nullptr},     {"--groups", true, nullptr},
                                     {"--default", false, nullptr}};
    // VirtualBox knows platforms other than x86 from 7.1.
    if (ctx.version.at_least(7, 1)) specs.push_back({"--platform-architecture", true, nullptr});
    ParsedOptions o = parse_options(ctx.args, 1, specs);
    if (!o.positional.empty()) throw SyntaxError{"Invalid parameter '" + o.positional[0] + "'"};
    std::string name = o.get("--name");
    if (name.empty()) throw SyntaxError{"Parameter --name is required"};
    // The name is used below as a folder name and a file name, so a slash would add directory
    // levels to both paths.
    if (name.find('/') != std::string::npos)
        throw ComError{NS_ERROR_INVALID_ARG, "Invalid machine name '" + name + "'",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    std::string ostype = o.get("--ostype", "Other");
    // Below 7.1 the architecture option is not among the specs, which leaves ostype as the input
    // that can vary.
    std::string arch = machine_arch_of(o.get("--platform-architecture"), ostype);
    std::string base = o.get("--basefolder");
    if (base.empty()) {
        const char* user_home = getenv("HOME");
        base = std::string(user_home != nullptr ? user_home : ".") + "/VirtualBox VMs";
    }
    // With base "/srv" and name "vm" the folder is "/srv/vm" and the settings file
    // "/srv/vm/vm.vbox".
    std::string folder = abs_path(base) + "/" + name;
    std::string settings = folder + "/" + name + ".vbox";
    std::string uuid = new_uuid();
    if (o.has("--uuid")) {
        // A given UUID is kept in its normalized form, so that the lookup below compares like with
        // like. An empty result means the text was not a UUID.
        uuid = normalize_uuid(o.get("--uuid"));
        if (uuid.empty()) throw SyntaxError{"Invalid UUID '" + o.get("--uuid") + "'"};
    }
    Registry reg(ctx.home);
    // This check and the UUID check run before mkdir_p, so a refused creation leaves no new folder
    // behind. Both apply with or without --register.
    if (file_exists(settings))
        throw ComError{VBOX_E_FILE_ERROR, "Machine settings file '" + settings + "' already exists",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    if (reg.find_machine(uuid) != nullptr)
        throw ComError{VBOX_E_OBJECT_IN_USE,
                       "Cannot register the machine '" + name + "' because a machine with UUID {" +
                           uuid + "} already exists",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    if (!mkdir_p(folder))
        throw ComError{VBOX_E_FILE_ERROR, "Could not create the machine folder '" + folder + "'",
                       "MachineWrap", "IMachine", ""};
    Machine m;
    m.uuid = uuid;
    m.name = name;
    m.settings_file = settings;
    m.state_time = now_epoch();
    set_default_settings(m, ostype, arch);
    // Set after the defaults so that the groups given on the command line win.
    if (o.has("--groups")) m.set("groups", o.get("--groups"));
    bool do_register = o.has("--register");
    if (do_register) {
        reg.machines.push_back(m);
        reg.commit();
        svc_log(ctx.home, reg.svc_start, ctx.version, ctx.host,
                "Registered machine '" + name + "' {" + uuid + "}");
    } else {
        // An unregistered machine is not in reg.machines, so no commit would carry it; its
        // settings text is written directly.
        write_file_atomic(settings, reg.settings_text(m));
    }
    out(strformat("Virtual machine '%s' is created%s.\nUUID: %s\nSettings file: '%s'\n",
                  name.c_str(), do_register ? " and registered" : "", uuid.c_str(),
                  settings.c_str()));
    return 0;
}

// Reads a settings file with the registry's own parser, resets what belonged to an earlier run,
// and merges the machine and its media into the registry under a single commit.
int cmd_registervm(Context& ctx) {
    ParsedOptions o = parse_options(ctx.args, 1, {{"--password", true, nullptr}});
    if (o.positional.size() != 1) throw SyntaxError{"Incorrect number of parameters"};
    std::string path = abs_path(o.positional[0]);
    std::string text;
    if (!read_file(path, text))
        throw ComError{VBOX_E_FILE_ERROR,
                       "Runtime error opening '" + path + "' for reading: -102 (File not found.).",
                       "MachineWrap", "IMachine", ""};
    std::vector<Machine> machines;
    std::vector<Medium> media;
    // A file that parses but holds no machine, or more than one, is refused like a malformed one.
    if (!parse_registry_text(text, machines, media, nullptr) || machines.size() != 1)
        throw ComError{VBOX_E_XML_ERROR, "Invalid machine settings file '" + path + "'",
                       "MachineWrap", "IMachine", ""};
    Registry reg(ctx.home);
    Machine m = machines[0];
    if (reg.find_machine(m.uuid) != nullptr)
        throw ComError{VBOX_E_OBJECT_IN_USE,
                       "Trying to open a VM config '" + path +
                           "' which has the same UUID as an existing virtual machine",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    // The path the file was read from replaces any recorded one, so a machine whose folder was
    // moved is tracked where it now lies.
    m.settings_file = path;
    // The file may have been written while the machine ran. An online state cannot be taken over
    // at registration and becomes aborted; a saved one survives if its state file is still there.
    if (is_online(m.state)) m.state = "aborted";
    if (m.state == "saved" && !file_exists(m.saved_state)) m.state = "poweroff";
    m.pid = 0;
    m.requests.clear();
    m.acks.clear();
    m.net_since = 0;
    for (Medium& md : media) {
        // The entry already in the registry wins: a medium matching it by UUID or by location is
        // not added a second time.
        if (reg.medium_by_uuid(md.uuid) != nullptr || reg.medium_by_location(md.location)) continue;
        // A medium keeps its owner if that machine is registered, otherwise this machine takes it
        // over. The new machine is not in reg.machines yet, so a medium that already names it
        // passes through here unchanged.
        if (md.registry.empty() || reg.find_machine(md.registry) == nullptr) md.registry = m.uuid;
        reg.media.push_back(md);
    }
    reg.machines.push_back(m);
    reg.commit();
    svc_log(ctx.home, reg.svc_start, ctx.version, ctx.host,
            "Registered machine '" + m.name + "' {" + m.uuid + "}");
    return 0;
}

int cmd_unregistervm(Context& ctx) {
    ParsedOptions o = parse_options(
        ctx.args, 1, {{"--delete", false, nullptr}, {"--delete-all", false, nullptr}});
    if (o.positional.size() != 1) throw SyntaxError{"VM name required"};
    Registry reg(ctx.home);
    Machine& found = reg.machine(o.positional[0]);
    if (session_locked(found))
        throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                       "Cannot unregister the machine '" + found.name + "' while it is locked",
                       "MachineWrap", "IMachine", ""};
    // A copy, because remove_machine drops the entry that found refers to. Removing the machine
    // first also keeps it from counting as a user of its own disks in the users_of check below.
    Machine m = found;
    reg.remove_machine(m.uuid);
    bool delete_all = o.has("--delete-all");
    bool delete_files = o.has("--delete") || delete_all;
    if (delete_files) {
        // The hard disks only this machine used go with it; shared parents,
        // and DVD and floppy images unless asked, stay.
        for (const Attachment& a : m.attachments) {
            // Climbs from the attached medium through its parents until one is still used, has
            // other children or is not removable. A normal child of a multiattach parent is
            // deleted, then the loop stops at the parent because of its type. An empty drive has
            // no UUID and skips the loop.
            for (std::string uuid = a.medium; !uuid.empty();) {
                Medium* md = reg.medium_by_uuid(uuid);
                if (md == nullptr || !reg.users_of(uuid).empty() || !reg.children_of(uuid).empty())
                    break;
                bool removable = md->device == "hdd"
                                     ? md->type == "normal" || md->type == "writethrough"
                                     : delete_all;
                if (!removable) break;
                // Read before the deletion, since md points into the registry that delete_medium
                // changes.
                std::string parent = md->parent;
                delete_medium(reg, uuid);
                uuid = parent;
            }
        }
        for (const Snapshot& s : m.snapshots)
            if (!s.guest_state.empty()) unlink(s.guest_state.c_str());
        if (!m.saved_state.empty()) unlink(m.saved_state.c_str());
        unlink(m.settings_file.c_str());
        unlink((m.settings_file + "-prev").c_str());
        remove_tree(m.guest_folder());
        remove_tree(m.logs_folder());
        remove_tree(m.snapshots_folder());
        // rmdir removes an empty directory and nothing else, so it comes last, and a folder
        // holding other files stays.
        rmdir(m.folder().c_str());
    }
    forget_machine_media(reg, m.uuid);
    reg.commit();
    if (delete_files) print_progress();
    svc_log(ctx.home, reg.svc_start, ctx.version, ctx.host,
            "Unregistered machine '" + m.name + "' {" + m.uuid + "}");
    return 0;
}

// Edits the registry's machine in place through the reference m. Options start at index 2, after
// the subcommand and the VM name.
int cmd_modifyvm(Context& ctx) {
    const std::string& target = arg_at(ctx.args, 1, "VM name");
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    if (session_locked(m)) throw machine_locked(m.name);
    // A saved execution state fixes the hardware it was saved with; the
    // remote-desktop server's settings alone may change meanwhile.
    if (m.state == "saved") {
        // The scan finishes before an option is applied, so "--vrde off --memory 64" is refused as
        // a whole and changes nothing.
        for (size_t i = 2; i < ctx.args.size(); ++i) {
            const std::string& a = ctx.args[i];
            if (starts_with(a, "--") && !starts_with(a, "--vrde"))
                throw ComError{VBOX_E_INVALID_VM_STATE,
                               "The machine is not mutable (state is Saved)", "MachineWrap",
                               "IMachine", ""};
        }
    }
    try {
        apply_modifyvm(m, ctx.args, 2, ctx.version.at_least(7, 1));
    } catch (...) {
        // Options before the failing one stay applied, as VirtualBox saves them.
        reg.commit();
        throw;
    }
    reg.commit();
    return 0;
}

int cmd_showvminfo(Context& ctx) {
    ParsedOptions o = parse_options(ctx.args, 1,
                                    {{"--machinereadable", false, nullptr},
                                     {"--details", false, nullptr},
                                     {"--log", true, nullptr},
                                     {"--password-id", true, nullptr},
                                     {"--password", true, nullptr}});
    if (o.positional.size() != 1) throw SyntaxError{"VM name or UUID required"};
    Registry reg(ctx.home);
    Machine& m = reg.machine(o.positional[0]);
    // Answered before the state checks below, so the log stays readable when the saved state is
    // damaged.
    if (o.has("--log")) {
        long long n = 0;
        if (!parse_int(o.get("--log"), n) || n < 0) throw SyntaxError{"Invalid log index"};
        // Index 0 is the plain "VBox.log"; index 2 reads "VBox.log.2".
        std::string path = m.logs_folder() + "/VBox.log" + (n ? strformat(".%lld", n) : "");
        std::string text;
        if (!read_file(path, text))
            throw ComError{VBOX_E_IPRT_ERROR, "Could not open the log file '" + path + "'",
                           "MachineWrap", "IMachine", ""};
        out(text);
        return 0;
    }
    // A saved state that fails its integrity check is reported for the
    // machine as a whole.
    StateLoadError cut;
    // Load errors with another code than VBOX_E_FILE_ERROR do not stop the command, and the
    // information is still printed.
    if (m.state == "saved" &&
        state_load_error(m.saved_state, false, state_writer(ctx.version.full, ctx.host.tag()),
                         cut) &&
        cut.code == VBOX_E_FILE_ERROR)
        throw ComError{cut.code, cut.message, "MachineWrap", "IMachine", ""};
    // Of a machine it cannot read VirtualBox knows only these; no
    // description.
    if (is_inaccessible(m)) {
        out(o.has("--machinereadable") ? "name=\"<inaccessible>\"\nUUID=\"" + m.uuid + "\"\n"
                                       : localized(inaccessible_info(m)));
        return 0;
    }
    // The machine-readable form bypasses localized(), so its text does not change with the
    // language.
    out(o.has("--machinereadable") ? machine_readable_info(reg, m) : localized(human_info(reg, m)));
    return 0;
}

}  // namespace standin
