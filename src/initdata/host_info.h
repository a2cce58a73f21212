// The client's description of the host (<host_info> in the init data): CPU,
// memory, disk, operating system, VirtualBox version, coprocessors and
// OpenCL CPU platforms.
#ifndef HC_INITDATA_HOST_INFO_H
#define HC_INITDATA_HOST_INFO_H

#include "initdata/coproc.h"
#include "support/miofile.h"
#include "support/xml_parser.h"

struct HOST_INFO {
    static constexpr int MAX_OPENCL_CPU_PLATFORMS = 4;

    int timezone;
    char domain_name[256];
    char ip_addr[256];
    char host_cpid[64];
    int p_ncpus;
    char p_vendor[256];
    char p_model[256];
    char p_features[1024];  // lower case
    double p_fpops;
    double p_iops;
    double p_membw;
    double p_calculated;
    bool p_vm_extensions_disabled;
    double m_nbytes;
    double m_cache;
    double m_swap;
    double d_total;
    double d_free;
    char os_name[256];
    char os_version[256];
    char product_name[256];
    char virtualbox_version[256];
    char mac_address[256];  // written with the network details, never read
    COPROCS coprocs;
    int num_opencl_cpu_platforms;
    OPENCL_CPU_PROP opencl_cpu_prop[MAX_OPENCL_CPU_PLATFORMS];

    HOST_INFO() { clear_host_info(); }
    // Every number 0, every string empty, only the CPU coprocessor, no
    // OpenCL platforms.
    void clear_host_info();

    // Reads up to </host_info> (the start tag was just read) after clearing
    // the record: 0, or -112 when input ends first (the record then holds
    // what was read). With `benchmarks_only` only the benchmark results,
    // p_vm_extensions_disabled and host_cpid are taken.
    int parse(XML_PARSER& xp, bool benchmarks_only = false);

    // The whole <host_info> element; domain name, address and MAC address
    // only with `include_net_info`, the coprocessors only with
    // `include_coprocs`.
    int write(MIOFILE& out, bool include_net_info, bool include_coprocs) const;
};

// Everything the element carries (the MAC address is not read, so not
// compared).
bool operator==(const HOST_INFO& a, const HOST_INFO& b);

#endif
