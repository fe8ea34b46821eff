/*
 * Keeps the one creation table shared by the whole program, made empty on first use, and finds
 * staff prototypes in a mixed list.
 */
#include "game/people/services.h"

#include "app/framework/objlist.h"

PeopleServiceFactories& GetPeopleServiceFactories() {
    static PeopleServiceFactories factories;
    return factories;
}

StaffService* FindStaffType(ObjectList* types, uint8_t type) {
    for (ListedObject* t = types ? types->head : nullptr; t; t = t->next) {
        auto* prototype = dynamic_cast<StaffService*>(t);
        if (prototype && prototype->TypeNumber() == type) return prototype;
    }
    return nullptr;
}
