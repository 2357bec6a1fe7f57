#pragma once
// Root class of the class library's objects: what they share is a virtual
// destructor, so that deleting through a base pointer is safe.

class CObject {
public:
    virtual ~CObject() = default;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};
