// What an operation on the programmer link came to when it failed, carried in the operation's
// own result: a caller reads why from the value it got, never from state that another exchange
// (another thread's, or the next call's) may have changed meanwhile.
#pragma once

// Why an exchange failed: the programmer answered it with its failure byte (Refused), answered
// something else or a short report (BadReply), did not answer in time (NoAnswer), or the
// transport is closed or a write or read failed (Gone). Only a report with the code the exchange
// waits for (the command sent, or the report of the programmer's own burn being read) counts as
// a refusal: a failure report of another exchange is no answer to this one.
enum class LinkFault { None, Refused, BadReply, NoAnswer, Gone };

struct LinkFailure {
    LinkFault fault = LinkFault::None;
    // The programmer's answer byte: its failure byte for a refusal, else the first payload byte
    // of its own reply to the exchange; -1 when no reply of its own came.
    int answer = -1;

    bool refused() const { return fault == LinkFault::Refused; }
};

// The result of an operation whose only value is its success.
struct LinkStatus {
    bool ok = false;
    LinkFailure failure;  // LinkFault::None when ok, and for a failure before anything was sent

    explicit operator bool() const { return ok; }
    static LinkStatus done() { return {true, {}}; }
    static LinkStatus failed(const LinkFailure& failure) { return {false, failure}; }
};
