// Lets a test see fatal errors and assertions without ending the process.
#pragma once

#include <string>
#include <vector>

struct FatalErrorCaught {
    std::string prefix;
    std::string message;
};

// While alive, every fatal error or failed assertion is recorded. In Throw
// mode the failing call is left by throwing FatalErrorCaught; in Ignore mode
// it returns to its caller, as if the user had chosen Ignore.
class FatalCapture {
public:
    enum Mode { Throw, Ignore };
    explicit FatalCapture(Mode mode = Throw);
    ~FatalCapture();
    FatalCapture(const FatalCapture &) = delete;
    FatalCapture &operator=(const FatalCapture &) = delete;

    const std::vector<FatalErrorCaught> &Caught() const { return mCaught; }
    std::string LastMessage() const { return mCaught.empty() ? "" : mCaught.back().message; }

private:
    static int Hook(const char *prefix, const char *message);
    Mode mMode;
    std::vector<FatalErrorCaught> mCaught;
};

// Runs body and returns the message of the fatal error it raised ("" if none).
#define QK_EXPECT_FATAL(body, expectedSubstring)                                          \
    do {                                                                                  \
        FatalCapture qkCapture_;                                                          \
        std::string qkMessage_;                                                           \
        try {                                                                             \
            body;                                                                         \
        } catch (const FatalErrorCaught &e) {                                             \
            qkMessage_ = e.message;                                                       \
        }                                                                                 \
        EXPECT_NE(qkMessage_.find(expectedSubstring), std::string::npos)                 \
            << "fatal message was: \"" << qkMessage_ << "\"";                             \
    } while (0)
