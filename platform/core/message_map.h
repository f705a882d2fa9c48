// Static message maps: each class has a table of (message, notification code, control id,
// handler) entries searched in order, then its base class's table.
//
// This provides a subset of the original; that is intentional: these are the entries the
// program's classes use.
// - Macros: DECLARE_MESSAGE_MAP, BEGIN_MESSAGE_MAP, END_MESSAGE_MAP, ON_MESSAGE, ON_COMMAND,
//   ON_BN_CLICKED, ON_WM_SYSCOMMAND, ON_WM_PAINT, ON_WM_DESTROY and ON_WM_QUERYDRAGICON, with the
//   four handler shapes of HandlerSig. There are no ranges, no registered messages, no
//   notifications other than BN_CLICKED and no command-update entries.
// - A WM_COMMAND entry matches on its notification code and id (ON_COMMAND has code 0, the same
//   as BN_CLICKED); every other entry matches on the message alone. The first match wins.
// - Commands go to the window's own maps only; nothing is routed to other objects such as the
//   application.
#pragma once

#include "win_types.h"

#include <atomic>

class CCmdTarget;

namespace kplat {

// The shape of a handler, so the dispatcher can call it with the right arguments.
enum class HandlerSig {
    End,
    Lresult_WParam_LParam, // LRESULT (WPARAM, LPARAM): private and registered messages
    Void_Void,             // void (): commands, button notifications, WM_PAINT, WM_DESTROY
    Void_Uint_LParam,      // void (UINT, LPARAM): WM_SYSCOMMAND
    Hcursor_Void,          // HCURSOR (): WM_QUERYDRAGICON
};

// The handler, stored with its own type; sig says which member is in use.
union Handler {
    LRESULT (CCmdTarget::*lresultWParamLParam)(WPARAM, LPARAM);
    void (CCmdTarget::*voidVoid)();
    void (CCmdTarget::*voidUintLParam)(UINT, LPARAM);
    HCURSOR (CCmdTarget::*hcursorVoid)();
};

struct MessageMapEntry {
    UINT message;
    UINT code; // notification code for WM_COMMAND entries
    UINT id;   // control or command id for WM_COMMAND entries
    HandlerSig sig;
    Handler handler;
};

struct MessageMap {
    const MessageMap* (*baseMap)();
    const MessageMapEntry* entries;
    // The entry a search from this map found last (it may lie in a base map): a walk sends the
    // same notice once per entry, and a hit needs no walk through the maps. The entries never
    // change, so one found for a message stays the first for it. Shared by the class's objects
    // on every thread.
    mutable std::atomic<const MessageMapEntry*> foundLast{nullptr};
};

} // namespace kplat

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const ::kplat::MessageMap* GetThisMessageMap();                                         \
    const ::kplat::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const ::kplat::MessageMap* theClass::GetMessageMap() const {                                   \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const ::kplat::MessageMap* theClass::GetThisMessageMap() {                                     \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const ::kplat::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                                          \
    {                                                                                              \
        0, 0, 0, ::kplat::HandlerSig::End, {                                                       \
            .voidVoid = nullptr                                                                    \
        }                                                                                          \
    }                                                                                              \
    }                                                                                              \
    ;                                                                                              \
    static const ::kplat::MessageMap map = {&TheBaseClass::GetThisMessageMap, &entries[0]};        \
    return &map;                                                                                   \
    }

#define KPLAT_HANDLER(member, type, fn)                                                            \
    { .member = static_cast<type>(fn) }

#define ON_MESSAGE(message, memberFxn)                                                             \
    {message, 0, 0, ::kplat::HandlerSig::Lresult_WParam_LParam,                                    \
     KPLAT_HANDLER(lresultWParamLParam, LRESULT(CCmdTarget::*)(WPARAM, LPARAM), memberFxn)},

#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, 0, static_cast<UINT>(id), ::kplat::HandlerSig::Void_Void,                         \
     KPLAT_HANDLER(voidVoid, void(CCmdTarget::*)(), memberFxn)},

#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), ::kplat::HandlerSig::Void_Void,                \
     KPLAT_HANDLER(voidVoid, void(CCmdTarget::*)(), memberFxn)},

#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND, 0, 0, ::kplat::HandlerSig::Void_Uint_LParam,                                   \
     KPLAT_HANDLER(voidUintLParam, void(CCmdTarget::*)(UINT, LPARAM), &ThisClass::OnSysCommand)},

#define ON_WM_PAINT()                                                                              \
    {WM_PAINT, 0, 0, ::kplat::HandlerSig::Void_Void,                                               \
     KPLAT_HANDLER(voidVoid, void(CCmdTarget::*)(), &ThisClass::OnPaint)},

#define ON_WM_DESTROY()                                                                            \
    {WM_DESTROY, 0, 0, ::kplat::HandlerSig::Void_Void,                                             \
     KPLAT_HANDLER(voidVoid, void(CCmdTarget::*)(), &ThisClass::OnDestroy)},

#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON, 0, 0, ::kplat::HandlerSig::Hcursor_Void,                                    \
     KPLAT_HANDLER(hcursorVoid, HCURSOR(CCmdTarget::*)(), &ThisClass::OnQueryDragIcon)},
