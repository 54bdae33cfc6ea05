// The simulated run-time loader.
#include "sim/loader.h"

#include "sim/libnl1.h"
#include "sim/machine.h"

namespace sim {

Loader::Loader(Machine& machine) : machine_(machine) { libnl::Reset(); }

Loader::~Loader() {
    for (Handle* h : handles_) delete h;
}

void Loader::install_libnl(const std::string& path, std::set<std::string> missing) {
    libraries_[path] = Library{std::move(missing)};
}

void Loader::fail(std::string text) {
    error_ = std::move(text);
    has_error_ = true;
}

void* Loader::open(const char* path, int /*flags*/) {
    const std::string p = path != nullptr ? path : "";
    machine_.record("dlopen", p);
    if (libraries_.count(p) == 0) {
        ++failed_opens_;
        fail(p + ": cannot open shared object file: No such file or directory");
        return nullptr;
    }
    ++opens_;
    auto* h = new Handle{p};
    handles_.insert(h);
    return h;
}

void* Loader::symbol(void* handle, const char* name) {
    const std::string n = name != nullptr ? name : "";
    machine_.record("dlsym", n);
    ++lookups_;
    auto* h = static_cast<Handle*>(handle);
    if (handles_.count(h) == 0) {
        fail("invalid handle");
        return nullptr;
    }
    const Library& lib = libraries_[h->path];
    if (lib.missing.count(n) == 0) {
        for (const auto& [symbol, address] : libnl::Symbols()) {
            if (symbol == n) return address;
        }
    }
    fail(h->path + ": undefined symbol: " + n);
    return nullptr;
}

int Loader::close(void* handle) {
    auto* h = static_cast<Handle*>(handle);
    // Erasing by pointer value comes before h is dereferenced, so an unknown pointer, null
    // included, ends here.
    if (handles_.erase(h) == 0) {
        machine_.record("dlclose", "invalid handle");
        fail("invalid handle");
        return -1;
    }
    machine_.record("dlclose", h->path);
    ++closes_;
    delete h;
    return 0;
}

const char* Loader::error() {
    if (!has_error_) return nullptr;
    has_error_ = false;
    // The copy keeps the returned pointer usable while a later failure overwrites error_.
    returned_ = error_;
    return returned_.c_str();
}

}  // namespace sim
