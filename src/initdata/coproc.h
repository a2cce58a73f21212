// The coprocessor list of the host description: the CPU entry, generic
// <coproc> entries, the typed NVIDIA, AMD/ATI and Intel GPU records, their
// OpenCL device descriptions and the OpenCL CPU platform records.
#ifndef HC_INITDATA_COPROC_H
#define HC_INITDATA_COPROC_H

#include "support/miofile.h"
#include "support/xml_parser.h"

// An OpenCL device: the <coproc_opencl> of a GPU record, or the
// <opencl_cpu_info> of a CPU platform record.
struct OPENCL_DEVICE_PROP {
    char name[256];
    char vendor[256];
    unsigned long long vendor_id;
    bool available;
    unsigned long long half_fp_config;
    unsigned long long single_fp_config;
    unsigned long long double_fp_config;
    bool endian_little;
    unsigned long long execution_capabilities;
    char extensions[1024];
    unsigned long long global_mem_size;
    unsigned long long local_mem_size;
    int max_clock_frequency;
    int max_compute_units;
    int nv_compute_capability_major;
    int nv_compute_capability_minor;
    int amd_simd_per_compute_unit;
    int amd_simd_width;
    int amd_simd_instruction_width;
    char opencl_platform_version[64];
    char opencl_device_version[64];
    char opencl_driver_version[64];
    int device_num;
    double peak_flops;
    double opencl_available_ram;
    int opencl_device_index;
    bool warn_bad_cuda;

    OPENCL_DEVICE_PROP() { clear(); }
    void clear();
    // Reads up to the end tag "/" + `element` (the start tag was just read):
    // 0, or -112 when input ends first.
    int parse(XML_PARSER& xp, const char* element);
    void write(MIOFILE& out, const char* element) const;
};

// A generic coprocessor (<coproc>); the typed GPU records extend it.
struct COPROC {
    static constexpr int MAX_DEVICE_NUMS = 64;

    char type[256];
    int count;
    double peak_flops;
    double req_secs;
    double req_instances;
    double estimated_delay;
    bool have_opencl;
    double available_ram;
    int device_nums[MAX_DEVICE_NUMS];  // 0, 1, 2, ... unless listed
    bool non_gpu;
    OPENCL_DEVICE_PROP opencl_prop;

    COPROC() { clear(); }
    void clear();
    // Reads a <coproc> element: 0, or -112 when input ends first or the
    // element has no <type>.
    int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;

  protected:
    // Takes the elements all typed GPU records share; true when one was
    // consumed. -112 in `err` when a nested OpenCL description is cut short.
    bool parse_gpu_common(XML_PARSER& xp, int& err);
    void write_gpu_common(MIOFILE& out) const;
};

// <pci_info> of an NVIDIA record.
struct PCI_INFO {
    int bus_id;
    int device_id;
    int domain_id;

    PCI_INFO() { clear(); }
    void clear();
    int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;
};

// <coproc_cuda>
struct COPROC_NVIDIA : COPROC {
    bool have_cuda;
    int cudaVersion;
    int drvVersion;
    char name[256];
    double totalGlobalMem;
    double sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    double memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    double totalConstMem;
    int major;
    int minor;
    double textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    PCI_INFO pci_info;

    COPROC_NVIDIA() { clear(); }
    void clear();
    int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;
    // A rough peak from the device properties, for records that give none.
    double estimated_peak_flops() const;
};

// <coproc_ati>
struct COPROC_ATI : COPROC {
    bool have_cal;
    char name[256];
    char CALVersion[64];
    int version_num;  // from CALVersion "a.b.c": a * 10000000 + b * 10000 + c
    bool amdrt_detected;
    bool atirt_detected;
    int target;
    int localRAM;  // MB
    int uncachedRemoteRAM;
    int cachedRemoteRAM;
    int engineClock;  // MHz
    int memoryClock;
    int wavefrontSize;
    int numberOfSIMD;
    int doublePrecision;
    int pitch_alignment;
    int surface_alignment;
    int maxResource1DWidth;
    int maxResource2DWidth;
    int maxResource2DHeight;

    COPROC_ATI() { clear(); }
    void clear();
    int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;
    double estimated_peak_flops() const;
};

// <coproc_intel_gpu>
struct COPROC_INTEL : COPROC {
    char name[256];
    char version[64];

    COPROC_INTEL() { clear(); }
    void clear();
    int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;
};

// <opencl_cpu_prop>: an OpenCL platform that runs on the CPU.
struct OPENCL_CPU_PROP {
    char platform_vendor[256];
    OPENCL_DEVICE_PROP opencl_prop;

    OPENCL_CPU_PROP() { clear(); }
    void clear();
    int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;
};

// <coprocs>: entry 0 is always the CPU; the typed records keep the last
// description of each GPU kind.
struct COPROCS {
    static constexpr int MAX_RSC = 8;

    COPROC coprocs[MAX_RSC];
    int n_rsc;
    COPROC_NVIDIA nvidia;
    COPROC_ATI ati;
    COPROC_INTEL intel_gpu;

    COPROCS() { clear(); }
    // Leaves only the CPU entry.
    void clear();
    // Reads up to </coprocs> (the start tag was just read): 0, or -112 when
    // input ends first. Entries past MAX_RSC are dropped with a warning.
    int parse(XML_PARSER& xp);
    void write(MIOFILE& out) const;
};

// Value comparisons of everything the elements carry.
bool operator==(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b);
bool operator==(const COPROC& a, const COPROC& b);
bool operator==(const PCI_INFO& a, const PCI_INFO& b);
bool operator==(const COPROC_NVIDIA& a, const COPROC_NVIDIA& b);
bool operator==(const COPROC_ATI& a, const COPROC_ATI& b);
bool operator==(const COPROC_INTEL& a, const COPROC_INTEL& b);
bool operator==(const OPENCL_CPU_PROP& a, const OPENCL_CPU_PROP& b);
bool operator==(const COPROCS& a, const COPROCS& b);

#endif
