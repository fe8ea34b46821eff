/*
 * Unlinks nodes from the intrusive list and deletes whole lists, with one removal routine keeping
 * head, tail and count in step.
 */
#include "app/framework/objlist.h"

void ObjectList::Remove(ListedObject* node) {
    if (!Holds(node)) return;
    --count;
    if (node == head) {
        // The count is already lowered, so 0 means the list is now empty.
        if (count <= 0) {
            head = tail = nullptr;
        } else {
            head = node->next;
            head->prev = nullptr;
        }
    } else if (node->next) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    } else {
        tail = node->prev;
        tail->next = nullptr;
    }
    node->next = node->prev = nullptr;
    node->list = nullptr;
}

void ObjectList::UnlinkAll() {
    while (head) Remove(head);
    count = 0;
}

void DeleteObjectList(ObjectList* list) {
    if (!list) return;
    for (ListedObject* node = list->head; node;) {
        // Saved first, because Remove clears the node's links.
        ListedObject* next = node->next;
        list->Remove(node);
        delete node;
        node = next;
    }
    delete list;
}
