// Circular doubly linked lists with the head as a {next, prev} pair in the owner.
#pragma once

#include <cstddef>

struct EngineLink {
    EngineLink* next;
    EngineLink* prev;
};

inline void LinkListInit(EngineLink* head) { head->next = head->prev = head; }
inline bool LinkListEmpty(const EngineLink* head) { return head->next == head; }

// New elements go to the head, so lists run newest first.
inline void LinkListAddHead(EngineLink* head, EngineLink* link) {
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

inline void LinkListAddTail(EngineLink* head, EngineLink* link) {
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

inline void LinkListRemove(EngineLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = link;
}

// The record that holds `link` as its member `Member`.
#define LINK_OWNER(link, Type, Member)                                                             \
    (reinterpret_cast<Type*>(reinterpret_cast<char*>(link) - offsetof(Type, Member)))
