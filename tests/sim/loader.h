// The run-time loader of the simulated machine: the shared objects it finds, by absolute path.
// A path that is not in its table is absent, and dlopen fails with the loader's text for a
// missing file ("<path>: cannot open shared object file: No such file or directory"). The libnl
// stand-in (sim/libnl1.h) can be installed at a path, also without some of its names, whose
// look-ups then fail ("<path>: undefined symbol: <name>"). Opens, look-ups and closes are
// counted and in the machine's trace ("dlopen" with the path, "dlsym" with the name, "dlclose"
// with the path).
//
//   m.loader().install_libnl("/usr/lib64/libnl.so.1");
//   m.loader().install_libnl("/lib64/libnl.so.1", {"nla_type"});
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace sim {

class Machine;

class Loader {
public:
    explicit Loader(Machine& machine);
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    void install_libnl(const std::string& path, std::set<std::string> missing = {});
    void remove(const std::string& path) { libraries_.erase(path); }

    // The plat:: calls.
    void* open(const char* path, int flags);
    void* symbol(void* handle, const char* name);
    int close(void* handle);
    const char* error();

    std::uint64_t opens() const { return opens_; }    // successful ones
    std::uint64_t failed_opens() const { return failed_opens_; }
    std::uint64_t lookups() const { return lookups_; }
    std::uint64_t closes() const { return closes_; }
    int open_handles() const { return static_cast<int>(handles_.size()); }

private:
    struct Library {
        std::set<std::string> missing;
    };
    struct Handle {
        std::string path;
    };
    void fail(std::string text);

    Machine& machine_;
    std::map<std::string, Library> libraries_;
    std::set<Handle*> handles_;
    std::string error_;
    bool has_error_ = false;
    std::string returned_;
    std::uint64_t opens_ = 0;
    std::uint64_t failed_opens_ = 0;
    std::uint64_t lookups_ = 0;
    std::uint64_t closes_ = 0;
};

}  // namespace sim
