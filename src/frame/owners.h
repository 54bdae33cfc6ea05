// Owners of what the library opens through the platform: a descriptor, a stream or a directory
// is closed on the path that leaves its scope, unless it was released to a new owner.
#pragma once

#include <dirent.h>
#include <glob.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

template <class T, int (*Close)(T), T None>
class Owner {
public:
    Owner() = default;
    explicit Owner(T value) : value_(value) {}
    ~Owner() { reset(); }
    Owner(Owner&& other) noexcept : value_(other.release()) {}
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = other.release();
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    T get() const { return value_; }
    bool valid() const { return value_ != None; }
    [[nodiscard]] T release() {
        T value = value_;
        value_ = None;
        return value;
    }
    // Closes what is owned (answering the close result, 0 when nothing was owned) and takes
    // the new value.
    int reset(T value = None) {
        int rc = 0;
        if (value_ != None) rc = Close(value_);
        value_ = value;
        return rc;
    }

private:
    T value_ = None;
};

using UniqueFd = Owner<int, plat::close, -1>;
using UniqueFile = Owner<FILE*, plat::fclose, nullptr>;
// Closes the output stream of a command (plat::popen, plat::popen_program) once the rest of
// what the command writes is read and dropped: the command runs to its end, as it would into a
// file, instead of dying on a pipe that nobody reads. Answers its wait status.
inline int DrainAndClose(FILE* stream) {
    char sink[512];
    while (std::fread(sink, 1, sizeof sink, stream) > 0) {
    }
    return plat::pclose(stream);
}
// A command's output stream; reset() answers the command's wait status.
using UniquePipe = Owner<FILE*, DrainAndClose, nullptr>;
using UniqueDir = Owner<DIR*, plat::closedir, nullptr>;
using UniqueMapping = Owner<plat::PhysWindow*, plat::unmap_physical, nullptr>;

// The result of a pattern expansion, freed at the end of its scope.
class GlobResult {
public:
    GlobResult() = default;
    ~GlobResult() { plat::globfree(&g_); }
    GlobResult(const GlobResult&) = delete;
    GlobResult& operator=(const GlobResult&) = delete;
    glob_t* get() { return &g_; }

private:
    glob_t g_{};
};

// A directory's entries sorted by name (scandir with alphasort), freed at the end of its scope.
class SortedListing {
public:
    explicit SortedListing(const char* dir) {
        count_ = plat::scandir(dir, &entries_, nullptr, alphasort);
        error_ = count_ < 0 ? errno : 0;
    }
    ~SortedListing() {
        for (int i = 0; i < count_; ++i) std::free(entries_[i]);
        std::free(entries_);
    }
    SortedListing(const SortedListing&) = delete;
    SortedListing& operator=(const SortedListing&) = delete;

    // scandir's count, "." and ".." included; -1 when the directory could not be listed.
    int count() const { return count_; }
    int error() const { return error_; }
    const char* name(int i) const { return entries_[i]->d_name; }
    // Names from the last in sorted order to the first, without "." and "..".
    std::vector<std::string> last_first() const {
        std::vector<std::string> names;
        for (int i = count_ - 1; i >= 0; --i) {
            std::string_view n(entries_[i]->d_name);
            if (n != "." && n != "..") names.emplace_back(n);
        }
        return names;
    }

private:
    struct dirent** entries_ = nullptr;
    int count_ = -1;
    int error_ = 0;
};
