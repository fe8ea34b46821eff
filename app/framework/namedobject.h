// The name side of the framework's named objects: an optional copied name
// and a small life cycle that derived classes extend.
#pragma once

#include <memory>
#include <string>

class NamedObject {
public:
    NamedObject() = default;
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    // Null when unnamed.
    virtual const char* GetName() const;
    // Replaces the name with a copy of `name` (null clears it).
    virtual void SetName(const char* name);
    virtual void ClearName();
    virtual void Init();
    virtual void Destroy();
    virtual ~NamedObject();

private:
    std::unique_ptr<std::string> name_;
};
