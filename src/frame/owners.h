// Owners of what the library opens through the platform: a descriptor, a stream or a directory
// is closed on the path that leaves its scope, unless it was released to a new owner.
#pragma once

#include <dirent.h>

#include <cstdio>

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
    T release() {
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
using UniqueDir = Owner<DIR*, plat::closedir, nullptr>;
using UniqueMapping = Owner<plat::PhysWindow*, plat::unmap_physical, nullptr>;
