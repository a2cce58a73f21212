/*
 * Fills, writes and compares the record that describes the host. Reading clears the record first,
 * then tests each tag against the known names until the host_info end tag, handing the coprocessor
 * list and the OpenCL CPU platforms to their own parsers. Writing emits the same element names, so
 * its text can be read back, apart from the MAC address, which parse does not take. The platform
 * array is shared by all of these steps: only the first num_opencl_cpu_platforms slots count as
 * filled.
 */
#include "initdata/host_info.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "support/error_numbers.h"
#include "support/time_util.h"
#include "support/xml_write.h"

// A string is emptied by its first byte alone, which is enough because its users here stop at the
// terminator. The platform slots are all cleared, not just the counted ones, so no old platform
// can show through when the count grows again. The MAC address goes too, so a record that is
// parsed into again loses the one it had.
void HOST_INFO::clear_host_info() {
    timezone = 0;
    domain_name[0] = 0;
    ip_addr[0] = 0;
    host_cpid[0] = 0;
    p_ncpus = 0;
    p_vendor[0] = 0;
    p_model[0] = 0;
    p_features[0] = 0;
    p_fpops = 0;
    p_iops = 0;
    p_membw = 0;
    p_calculated = 0;
    p_vm_extensions_disabled = false;
    m_nbytes = 0;
    m_cache = 0;
    m_swap = 0;
    d_total = 0;
    d_free = 0;
    os_name[0] = 0;
    os_version[0] = 0;
    product_name[0] = 0;
    virtualbox_version[0] = 0;
    mac_address[0] = 0;
    coprocs.clear();
    num_opencl_cpu_platforms = 0;
    for (int i = 0; i < MAX_OPENCL_CPU_PLATFORMS; i++) opencl_cpu_prop[i].clear();
}

// Each tag is tried against one name after another, and the first match consumes it. A tag that
// matches nothing is passed over without skipping its content, so a known name nested in an
// unknown element is taken as the host's own. When a name occurs twice, the later value replaces
// the earlier one.
int HOST_INFO::parse(XML_PARSER& xp, bool benchmarks_only) {
    clear_host_info();
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/host_info")) return 0;

        // Benchmark results and the identity are always taken.
        if (xp.parse_double("p_fpops", p_fpops)) {
            // The sign is dropped, so -5 is stored as 5. The same goes for p_iops and p_membw
            // below, but not for p_calculated.
            p_fpops = fabs(p_fpops);
            continue;
        }
        if (xp.parse_double("p_iops", p_iops)) {
            p_iops = fabs(p_iops);
            continue;
        }
        if (xp.parse_double("p_membw", p_membw)) {
            p_membw = fabs(p_membw);
            continue;
        }
        if (xp.parse_double("p_calculated", p_calculated)) continue;
        if (xp.parse_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
        if (parse_str_cut(xp, "host_cpid", host_cpid, sizeof(host_cpid))) continue;
        // Everything below is out of reach in the benchmarks-only mode, so a field needed in both
        // modes must be tested above this line. The tags inside a coprocs element then pass
        // through this loop one by one.
        if (benchmarks_only) continue;

        if (xp.parse_int("timezone", timezone)) continue;
        if (parse_str_cut(xp, "domain_name", domain_name, sizeof(domain_name))) continue;
        if (parse_str_cut(xp, "ip_addr", ip_addr, sizeof(ip_addr))) continue;
        if (xp.parse_int("p_ncpus", p_ncpus)) continue;
        if (parse_str_cut(xp, "p_vendor", p_vendor, sizeof(p_vendor))) continue;
        if (parse_str_cut(xp, "p_model", p_model, sizeof(p_model))) continue;
        if (parse_str_cut(xp, "p_features", p_features, sizeof(p_features))) {
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF, and a plain char above 127 may be negative.
            for (char* p = p_features; *p; p++) {
                *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
            }
            continue;
        }
        if (xp.parse_double("m_nbytes", m_nbytes)) continue;
        if (xp.parse_double("m_cache", m_cache)) continue;
        if (xp.parse_double("m_swap", m_swap)) continue;
        if (xp.parse_double("d_total", d_total)) continue;
        if (xp.parse_double("d_free", d_free)) continue;
        if (parse_str_cut(xp, "os_name", os_name, sizeof(os_name))) continue;
        if (parse_str_cut(xp, "os_version", os_version, sizeof(os_version))) continue;
        if (parse_str_cut(xp, "product_name", product_name, sizeof(product_name))) continue;
        if (parse_str_cut(xp, "virtualbox_version", virtualbox_version,
                          sizeof(virtualbox_version))) {
            continue;
        }
        if (xp.tag_is("coprocs")) {
            // The result is not checked: a bad list does not fail the whole record. If the input
            // ended inside the list, the next read_tag fails as well and the loop ends with
            // ERR_XML_PARSE.
            coprocs.parse(xp);
            continue;
        }
        if (xp.tag_is("opencl_cpu_prop")) {
            // Checked before the slot is chosen, as index 4 would be past the end of the array.
            // The loop then goes on, so elements after the extra platform are still read.
            if (num_opencl_cpu_platforms >= MAX_OPENCL_CPU_PLATFORMS) {
                fprintf(stderr,
                        "%s: HOST_INFO::parse: more than %d OpenCL CPU platforms; skipping one\n",
                        time_to_string(dtime()), MAX_OPENCL_CPU_PLATFORMS);
                xp.skip_unexpected(false, "HOST_INFO::parse");
                continue;
            }
            // The platform is read straight into the first free slot, and the count grows only
            // when that succeeds. After a failure the slot is cleared and the next platform uses
            // it again, so the filled slots stay without gaps.
            OPENCL_CPU_PROP& slot = opencl_cpu_prop[num_opencl_cpu_platforms];
            if (slot.parse(xp) == 0) {
                num_opencl_cpu_platforms++;
            } else {
                slot.clear();
            }
            continue;
        }
    }
    return ERR_XML_PARSE;
}

// Optional strings such as the product name are left out when empty, and an absent element reads
// back as an empty string because parse clears first. The benchmark figures and host_cpid are
// written whatever the flags say. The return value is 0 in every case.
int HOST_INFO::write(MIOFILE& out, bool include_net_info, bool include_coprocs) const {
    out.printf("<host_info>\n");
    write_int_element(out, "timezone", timezone);
    if (include_net_info) {
        write_str_element(out, "domain_name", domain_name);
        write_str_element(out, "ip_addr", ip_addr);
        if (mac_address[0]) write_str_element(out, "mac_address", mac_address);
    }
    write_str_element(out, "host_cpid", host_cpid);
    write_int_element(out, "p_ncpus", p_ncpus);
    write_str_element(out, "p_vendor", p_vendor);
    write_str_element(out, "p_model", p_model);
    write_str_element(out, "p_features", p_features);
    write_double_element(out, "p_fpops", p_fpops);
    write_double_element(out, "p_iops", p_iops);
    write_double_element(out, "p_membw", p_membw);
    write_double_element(out, "p_calculated", p_calculated);
    write_bool_element(out, "p_vm_extensions_disabled", p_vm_extensions_disabled);
    write_double_element(out, "m_nbytes", m_nbytes);
    write_double_element(out, "m_cache", m_cache);
    write_double_element(out, "m_swap", m_swap);
    write_double_element(out, "d_total", d_total);
    write_double_element(out, "d_free", d_free);
    write_str_element(out, "os_name", os_name);
    write_str_element(out, "os_version", os_version);
    if (product_name[0]) write_str_element(out, "product_name", product_name);
    if (virtualbox_version[0]) write_str_element(out, "virtualbox_version", virtualbox_version);
    if (include_coprocs) coprocs.write(out);
    // The second bound keeps the loop inside the array even if the public count was set too high.
    for (int i = 0; i < num_opencl_cpu_platforms && i < MAX_OPENCL_CPU_PLATFORMS; i++) {
        opencl_cpu_prop[i].write(out);
    }
    out.printf("</host_info>\n");
    return 0;
}

// The counts are compared first, so the loop sees the same filled slots on both sides, and slots
// past the count do not matter. Numbers are compared exactly, so a record with a NaN in it is not
// even equal to itself.
bool operator==(const HOST_INFO& a, const HOST_INFO& b) {
    if (a.num_opencl_cpu_platforms != b.num_opencl_cpu_platforms) return false;
    for (int i = 0; i < a.num_opencl_cpu_platforms && i < HOST_INFO::MAX_OPENCL_CPU_PLATFORMS;
         i++) {
        if (!(a.opencl_cpu_prop[i] == b.opencl_cpu_prop[i])) return false;
    }
    return a.timezone == b.timezone && !strcmp(a.domain_name, b.domain_name) &&
           !strcmp(a.ip_addr, b.ip_addr) && !strcmp(a.host_cpid, b.host_cpid) &&
           a.p_ncpus == b.p_ncpus && !strcmp(a.p_vendor, b.p_vendor) &&
           !strcmp(a.p_model, b.p_model) && !strcmp(a.p_features, b.p_features) &&
           a.p_fpops == b.p_fpops && a.p_iops == b.p_iops && a.p_membw == b.p_membw &&
           a.p_calculated == b.p_calculated &&
           a.p_vm_extensions_disabled == b.p_vm_extensions_disabled && a.m_nbytes == b.m_nbytes &&
           a.m_cache == b.m_cache && a.m_swap == b.m_swap && a.d_total == b.d_total &&
           a.d_free == b.d_free && !strcmp(a.os_name, b.os_name) &&
           !strcmp(a.os_version, b.os_version) && !strcmp(a.product_name, b.product_name) &&
           !strcmp(a.virtualbox_version, b.virtualbox_version) && a.coprocs == b.coprocs;
}
