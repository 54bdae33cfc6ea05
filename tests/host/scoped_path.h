// PATH set to a fresh scratch directory while this lives, so that a test decides which
// programs a command finds (none, or the ones it writes there); the old PATH comes back and
// the directory goes at the end.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class ScopedPath {
public:
    ScopedPath() {
        char tmpl[] = "/tmp/tarvi-path-XXXXXX";
        dir_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        const char* old = ::getenv("PATH");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("PATH", dir_.c_str(), 1);
    }
    ~ScopedPath() {
        if (had_) {
            ::setenv("PATH", old_.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

    bool ready() const { return !dir_.empty(); }
    const std::string& dir() const { return dir_; }
    // A shell script named name in the directory.
    void add_script(const std::string& name, const std::string& body) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0700);
    }

private:
    std::string dir_;
    std::string old_;
    bool had_ = false;
};
