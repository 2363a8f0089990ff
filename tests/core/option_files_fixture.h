// A host context whose messages are captured, and a scratch folder for the
// options, tuner and JSON files the tests write.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.h"
#include "puts_capture.h"
#include "tarvex.h"

class OptionFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvex-optfiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ctx = newContext(&puts);
    }
    void TearDown() override {
        for (TX_context*& c : contexts_) {
            c->solving = 0;
            EXPECT_EQ(TX_free(&c), 0);
        }
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }

    // A further context that prints into `capture`.
    TX_context* newContext(PutsCapture* capture) {
        TX_context* c = nullptr;
        EXPECT_EQ(TX_new(&c), 0);
        EXPECT_EQ(TX_set_puts_callback(c, &PutsCapture::routine, capture), 0);
        contexts_.push_back(c);
        return c;
    }

    // The path of a file in the scratch folder, removed after the test.
    std::string path(const std::string& name) {
        std::string p = dir_ + "/" + name;
        files_.push_back(p);
        return p;
    }
    // Writes text to a scratch file and returns its path.
    std::string write(const std::string& name, const std::string& text) {
        const std::string p = path(name);
        std::FILE* f = std::fopen(p.c_str(), "w");
        EXPECT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return p;
    }
    static std::string read(const std::string& p) {
        std::string text;
        if (std::FILE* f = std::fopen(p.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    // The two lines that follow every refused line of a file.
    static std::string notSet(const std::string& name) {
        return "ERROR: Tarvex option '" + name + "', was not set correctly.\n" +
               "       This option will be ignored if the optimization continues.\n";
    }

    TX_context* ctx = nullptr;
    PutsCapture puts;

private:
    std::string dir_;
    std::vector<std::string> files_;
    std::vector<TX_context*> contexts_;
};
