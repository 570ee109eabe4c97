#pragma once

#include <sys/types.h>

// What a tool leaves behind when it is stopped by SIGINT, SIGTERM or SIGHUP:
// nothing. Temporary files it is writing are removed and the conversions it
// started are ended before it dies of the signal, as it would have.
namespace kelvo::render::cancellation
{
// Installs the handlers; call once, early in main().
void install();

// A temporary file being written, removed if the tool is stopped. Returns a
// slot for forgetTemporary, or -1 if every slot is taken.
int rememberTemporary (const char* path);
void forgetTemporary (int slot);

// A child process (a conversion of a batch), ended if the tool is stopped.
int rememberChild (pid_t pid);
void forgetChild (int slot);

// For a process started by another as one of its conversions: dies with
// that process (even one killed outright), and at once if it is gone already.
void dieWithParent (pid_t parent);
}
