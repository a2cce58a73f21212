// hypercorral: runs one job of the volunteer-computing client inside a
// VirtualBox virtual machine.
int main(int /*argc*/, char** /*argv*/) { return 0; }
