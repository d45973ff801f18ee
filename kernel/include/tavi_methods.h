// Named methods: entities answer methods registered at run time, chosen by name and argument type.
#pragma once

#include "tavi_export.h"

// A method's identity: its name and the name of the argument type it takes.
class VORTAVIDS_API METHOD_ID {
  public:
    METHOD_ID(const char* name, const char* arg_type) : name_(name), arg_type_(arg_type) {}
    const char* name() const { return name_; }
    const char* arg_type() const { return arg_type_; }

  private:
    const char* name_;
    const char* arg_type_;
};

// The arguments of a method call. Derived classes report their type name.
class VORTAVIDS_API METHOD_ARGS {
  public:
    virtual const char* id() const = 0;
    virtual ~METHOD_ARGS();
};

typedef int (*METHOD_FUNCTION)(void* object, const METHOD_ARGS& args);

// Maps method identities to functions. The default constructor is constexpr, so a table with static
// storage is usable before any static constructor has run. The table keeps the texts of the
// identities it is given, not copies: they must outlive it. Its entries come from the plain heap.
class VORTAVIDS_API METHOD_TABLE {
  public:
    constexpr METHOD_TABLE() : head_(nullptr) {}
    ~METHOD_TABLE();
    METHOD_TABLE(const METHOD_TABLE&) = delete;
    METHOD_TABLE& operator=(const METHOD_TABLE&) = delete;

    // Registers `function` for `id` (name and argument type) and returns the function it replaces,
    // or null.
    METHOD_FUNCTION add(const METHOD_ID& id, METHOD_FUNCTION function);
    // The function registered for `id`, or null.
    METHOD_FUNCTION find(const METHOD_ID& id) const;

  private:
    struct entry;
    entry* head_;
};
