// QueryInterface for an object that is several host interfaces at once. Each
// entry pairs an interface number with the object seen as that interface
// (null: not answered at present). The interface answered gets a reference
// added for the caller; any other number leaves *out null.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "host/FxInterfaces.h"

struct InterfaceEntry {
    int32_t number;
    IFxBase* as;
};

inline bool AnswerQueryInterface(int32_t number, void** out, std::initializer_list<InterfaceEntry> entries) {
    if (!out) return false;
    for (const InterfaceEntry& entry : entries) {
        if (entry.number == number && entry.as) {
            entry.as->AddRef();
            *out = entry.as;
            return true;
        }
    }
    *out = nullptr;
    return false;
}
