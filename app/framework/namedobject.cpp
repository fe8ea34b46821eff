/*
 * Keeps an optional private copy of a name; a null pointer means unnamed.
 */
#include "app/framework/namedobject.h"

const char* NamedObject::GetName() const { return name_ ? name_->c_str() : nullptr; }

void NamedObject::SetName(const char* name) {
    ClearName();
    if (name) name_ = std::make_unique<std::string>(name);
}

void NamedObject::ClearName() { name_.reset(); }

void NamedObject::Init() { name_.reset(); }

void NamedObject::Destroy() {
    // The qualified calls stay in this class even when a derived class overrides them.
    NamedObject::ClearName();
    NamedObject::Init();
}

NamedObject::~NamedObject() {
    NamedObject::ClearName();
    NamedObject::Init();
}
