// The intrusive list of the game and framework: the links live in the listed
// object itself, so the list never allocates per element. The newest object is
// the head; iterate from `head` along `next`.
#pragma once

#include <cstdint>

class ObjectList;

class ListedObject {
public:
    ListedObject() = default;
    // A copy is a new, unlisted object; assignment keeps the object's own links.
    ListedObject(const ListedObject&) {}
    ListedObject& operator=(const ListedObject&) { return *this; }
    // Does not unlink: owners remove an object before deleting it.
    virtual ~ListedObject() = default;

    // The list that holds the object, or null.
    ObjectList* List() const { return list; }

    ListedObject* next = nullptr;
    ListedObject* prev = nullptr;

private:
    friend class ObjectList;
    ObjectList* list = nullptr;
};

class ObjectList {
public:
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    // The objects survive, unlinked.
    ~ObjectList() { UnlinkAll(); }

    // Puts the object at the head. An object that is already in a list (this one
    // or another), or whose links are set, is left alone.
    void Insert(ListedObject* node) {
        if (!node || node->list || node->next || node->prev) return;
        node->next = head;
        if (head) {
            head->prev = node;
        } else {
            tail = node;
        }
        head = node;
        node->list = this;
        ++count;
    }

    // True when the object is in this list.
    bool Holds(const ListedObject* node) const { return node && node->list == this; }

    // Unlinks an object of this list; an object not in it changes nothing.
    void Remove(ListedObject* node);

    // Unlinks every object without destroying it.
    void UnlinkAll();

    ListedObject* head = nullptr;
    ListedObject* tail = nullptr;
    int32_t count = 0;
};

// Unlinks and deletes every object from the head on, then deletes the list.
void DeleteObjectList(ObjectList* list);
