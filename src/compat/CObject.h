#pragma once
// Root class with the class library's run-time class records.

class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    const CRuntimeClass* m_pBaseClass;
    CObject* (*m_pfnCreateObject)();

    // Null when the class does not support dynamic creation.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(name) (&name::class##name)

#define DECLARE_DYNAMIC(name)                                                                                \
public:                                                                                                      \
    static const CRuntimeClass class##name;                                                                  \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(name)                                                                              \
    DECLARE_DYNAMIC(name)                                                                                    \
    static CObject* CreateObject();

#define IMPLEMENT_RUNTIMECLASS(name, base, create)                                                           \
    const CRuntimeClass name::class##name                                                                    \
        = {#name, static_cast<int>(sizeof(name)), RUNTIME_CLASS(base), create};                              \
    const CRuntimeClass* name::GetRuntimeClass() const                                                       \
    {                                                                                                        \
        return RUNTIME_CLASS(name);                                                                          \
    }

#define IMPLEMENT_DYNAMIC(name, base) IMPLEMENT_RUNTIMECLASS(name, base, nullptr)

#define IMPLEMENT_DYNCREATE(name, base)                                                                      \
    CObject* name::CreateObject()                                                                            \
    {                                                                                                        \
        return new name;                                                                                     \
    }                                                                                                        \
    IMPLEMENT_RUNTIMECLASS(name, base, name::CreateObject)
