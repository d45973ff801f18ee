// A small entity type for the kernel's tests: a value and a reference to another entity, saved,
// restored and copied like any entity type, registered as "test_node" directly below ENTITY.
#pragma once

#include "VORTaviDs.h"
#include "save_file_helpers.h"

class TestNode;

inline int TEST_NODE_TYPE = 0;
inline restore_def* TEST_NODE_subclasses = nullptr;
inline int test_node_file_slot = 0;

class TestNode : public ENTITY {
  public:
    // Made with the tracked new and owned by the kernel, as every entity.
    static TestNode* make(int value = 0, ENTITY* reference = nullptr) {
        return new (TAVI_MEM_PERMANENT, "test_node", __LINE__, &test_node_file_slot)
            TestNode(value, reference);
    }

    int value() const { return value_; }
    ENTITY* reference() const { return reference_; }
    // Changes go through backup() first, so that the kernel can roll them back.
    void set_value(int value) {
        backup();
        value_ = value;
    }
    void set_reference(ENTITY* reference) {
        backup();
        reference_ = reference;
    }
    // How often the kernel rolled this node back or forward.
    int rolls() const { return rolls_; }

    int identity(int level = 0) const override {
        if (level < 0) {
            return ENTITY::identity(level + 1);
        }
        return level <= 1 ? TEST_NODE_TYPE : -1;
    }
    const char* type_name() const override { return "test_node"; }
    unsigned int size() const override { return sizeof(TestNode); }

    void save(ENTITY_LIST& list) const override {
        save_begin(0);
        write_id_level("test_node", 1);
        ENTITY::save_common(list);
        write_int(value_);
        write_ptr(reference_, list);
        save_end(list);
    }
    static ENTITY* restore() {
        TestNode* node = make();
        node->ENTITY::restore_common();
        node->value_ = read_int();
        node->reference_ = read_ptr();
        return node;
    }

    void copy_scan(ENTITY_LIST& list, SCAN_TYPE reason = SCAN_COPY, int flag = 0) const override {
        ENTITY::copy_scan(list, reason, flag);
        list.add(reference_);
    }
    ENTITY* copy_data(ENTITY_LIST& list, pointer_map* map = nullptr, int flag = 0,
                      SCAN_TYPE reason = SCAN_COPY) const override {
        TestNode* copy = make(value_);
        copy->copy_common(list, this, map, flag, reason);
        copy->reference_ = index_ptr(reference_, list);
        return copy;
    }
    void fix_pointers(ENTITY* array[], SCAN_TYPE reason) override {
        ENTITY::fix_common(array, reason);
        reference_ = fix_ptr(array, reference_);
    }

  protected:
    TestNode(int value, ENTITY* reference) : value_(value), reference_(reference) {}
    TestNode(const TestNode& other) = default;
    ~TestNode() override = default;

    void roll_notify(BULLETIN_TYPE, ENTITY*) override { ++rolls_; }

  private:
    ENTITY* make_copy() const override {
        return new (TAVI_MEM_PERMANENT, "test_node", __LINE__, &test_node_file_slot)
            TestNode(*this);
    }

    int value_;
    ENTITY* reference_;
    int rolls_ = 0;
};

inline restore_def test_node_restore_def(ENTITY_subclasses, "test_node", TEST_NODE_TYPE,
                                         &TestNode::restore, &TEST_NODE_subclasses);
