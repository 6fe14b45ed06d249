// One category of the log and the size of the table that holds them: what the log's interface
// and its internal state (logstate.h) both build on.
#pragma once

struct LogCategory {
    const char* activeTemplate; // null: disabled, entries dropped and not counted
    const char* singular;       // null marks a free record
    const char* plural;
    LogCategory* parent;
    int level; // syslog priority
    unsigned count;
    const char* plainTemplate;
    char xhtmlTemplate[200];
};

constexpr int LOG_CATEGORY_MAX = 30;
