#include "game/people/services.h"

PeopleServiceFactories& GetPeopleServiceFactories() {
    static PeopleServiceFactories factories;
    return factories;
}
