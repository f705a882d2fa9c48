// Mounts that a test makes for itself and that nothing outside it sees: a child process with a
// mount namespace of its own (RunInChild's prepare step), and bind mounts undone with their scope.
#pragma once

#include <string>

// Gives the calling process a mount namespace of its own whose mounts do not propagate: as root
// directly, as any other user inside a user namespace of its own (the ids stay the same there),
// which is what lets an ordinary user bind-mount. Must be called while the process has one
// thread. Returns "" or why it could not.
std::string EnterOwnMountNamespace();
// The same as RunInChild's prepare step for a test that mounts: its refusal reads "skip: <why>".
std::string EnterOwnMountNamespaceOrSkip();

// A bind mount of source at where, detached when it goes out of scope.
struct ScopedBind {
    std::string target;
    bool mounted = false;
    ScopedBind(const std::string& source, const std::string& where);
    ~ScopedBind();
    ScopedBind(const ScopedBind&) = delete;
    ScopedBind& operator=(const ScopedBind&) = delete;
};
