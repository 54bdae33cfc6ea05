// The library's log lines of every level, collected in a temporary file while a capture lives;
// logging is switched off again at its end.
#pragma once

#include <cstdio>
#include <string>

#include "frame/adapter.h"
#include "tarvi.h"

class LogCapture {
public:
    LogCapture() : file_(std::tmpfile()) {
        pLogFile = file_;
        enable_debug = 1;
        tarvi.debug_level = 0xFFFFFFFFu;
    }
    ~LogCapture() {
        pLogFile = nullptr;
        enable_debug = 0;
        tarvi.debug_level = 0;
        if (file_ != nullptr) std::fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::string out;
        if (file_ == nullptr) return out;
        std::fflush(file_);
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }
    bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    // The whole first line that contains needle (label and all), or "" when none does.
    std::string line(const std::string& needle) const {
        std::string all = text();
        size_t at = all.find(needle);
        if (at == std::string::npos) return "";
        size_t begin = all.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        return all.substr(begin, all.find('\n', at) - begin);
    }
    // Forgets what was logged so far.
    void clear() {
        if (file_ == nullptr) return;
        std::fflush(file_);
        std::FILE* fresh = std::tmpfile();
        if (fresh == nullptr) return;
        std::fclose(file_);
        file_ = fresh;
        pLogFile = file_;
    }
    void flush() const {
        if (file_ != nullptr) std::fflush(file_);
    }

private:
    FILE* file_;
};
