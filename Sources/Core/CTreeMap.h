// qel::CTreeMap<K, V>: the framework's ordered map, a red-black tree with unique keys.
//
// Every node is one block of the pooled allocator holding the links, the colour, the key and the value
// in place. A node never moves: rotations and the two-child exchange of a removal relink nodes but
// keep their addresses, so pointers to a node (and to the value inside it) stay valid until that node
// is removed or the map is cleared or destroyed.
//
// Keys: CString (code-point order, either form), int32_t (signed order), uint64_t and pointers (unsigned
// order). A map without a value type, CTreeMap<K>, is a set. A new node's value is value-initialised (zero
// for numbers and pointers; the default constructor for strings, arrays, nested maps and records). The map
// owns its nodes, their keys and what the values own; plain pointer values are not deleted.
//
// No operation locks or reports a failure; a map is used by one thread at a time or under its owner's
// lock.
//
// Usage:
//     CTreeMap<CString, int32_t> ids;
//     ids.findOrInsert(CString("gain"))->value = 7;     // inserts or finds
//     if (auto* node = ids.find(CString("gain"))) use(node->value);
//     for (auto& node : ids) use(node.key, node.value); // key order
//     ids.remove(CString("gain"));
// Library: qel_core.
#pragma once

#include "Core/CPool.h"
#include "Core/CString.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace qel {

// Links and colour shared by every node type; the balancing works on these alone.
struct CTreeNodeLinks {
    CTreeNodeLinks* left;
    CTreeNodeLinks* right;
    CTreeNodeLinks* parent;
    uint32_t colour; // kTreeRed or kTreeBlack
};

constexpr uint32_t kTreeBlack = 0;
constexpr uint32_t kTreeRed = 1;

// Root and count plus the key-independent tree operations.
class CTreeMapBase {
public:
    int32_t size() const { return count; }
    bool isEmpty() const { return count == 0; }

    // Fix-up after hanging the red node x below parent.
    void rebalanceAfterInsert(CTreeNodeLinks* x, CTreeNodeLinks* parent);
    // Unlinks z from the tree and rebalances; returns z's former parent. z is not released.
    CTreeNodeLinks* removeNode(CTreeNodeLinks* z);
    // Fix-up for a removal that took a black node out at x's place (x still linked in).
    void rebalanceAfterRemove(CTreeNodeLinks* x);

    // In-order walks.
    static CTreeNodeLinks* leftmost(CTreeNodeLinks* n);
    static CTreeNodeLinks* rightmost(CTreeNodeLinks* n);
    static CTreeNodeLinks* successor(CTreeNodeLinks* n);
    static CTreeNodeLinks* predecessor(CTreeNodeLinks* n);

    // Checks the red-black rules and the parent links; returns the black height, or -1 on a fault.
    // Key order is checked by the typed map.
    int32_t checkBalance() const;

    CTreeNodeLinks* root = nullptr;
    int32_t count = 0;

protected:
    CTreeMapBase() = default;
    // Left rotation (x's right child rises) when toLeft, else right rotation.
    void rotate(CTreeNodeLinks* x, bool toLeft);
    void replaceChild(CTreeNodeLinks* parent, CTreeNodeLinks* oldChild, CTreeNodeLinks* newChild);
    void swapPlaces(CTreeNodeLinks* z, CTreeNodeLinks* y);
};

// Key order by key kind.
template <class K, class = void> struct CTreeKeyOrder {
    static_assert(std::is_integral_v<K> || std::is_pointer_v<K>, "unsupported tree-map key type");
    static int compare(K a, K b) {
        if constexpr (std::is_pointer_v<K>) {
            auto ua = reinterpret_cast<uintptr_t>(a), ub = reinterpret_cast<uintptr_t>(b);
            return ua < ub ? -1 : ua > ub ? 1 : 0;
        } else {
            return a < b ? -1 : a > b ? 1 : 0; // signed for int32_t, unsigned for uint64_t
        }
    }
};

// Code-point order of a string and a NUL-terminated C string whose bytes are code points 0-255.
int32_t compareStringWithC(const CString& a, const char* b);

template <> struct CTreeKeyOrder<CString> {
    static int compare(const CString& a, const CString& b) { return CString::compare(a, b); }
    static int compare(const CString& a, const char* b) { return compareStringWithC(a, b); }
};

// Value type of a set.
struct CTreeNoValue {};

template <class K, class V> struct CTreeNode : CTreeNodeLinks {
    K key;
    [[no_unique_address]] V value;

    template <class KeyArg> explicit CTreeNode(const KeyArg& k) : CTreeNodeLinks{}, key(k), value() {}
    CTreeNode(const K& k, const V& v) : CTreeNodeLinks{}, key(k), value(v) {}
};

template <class K, class V = CTreeNoValue> class CTreeMap : public CTreeMapBase {
public:
    using Node = CTreeNode<K, V>;
    using Order = CTreeKeyOrder<K>;

    CTreeMap() = default;
    ~CTreeMap() { clear(); }
    CTreeMap(const CTreeMap& other) { copyFrom(other); }
    CTreeMap& operator=(const CTreeMap& other) {
        if (this != &other) {
            clear();
            copyFrom(other);
        }
        return *this;
    }

    // Node of the key, or null.
    template <class KeyArg> Node* find(const KeyArg& key) const {
        auto* n = static_cast<Node*>(root);
        while (n) {
            int c = Order::compare(n->key, key);
            if (c == 0) return n;
            n = static_cast<Node*>(c > 0 ? n->left : n->right);
        }
        return nullptr;
    }

    bool contains(const K& key) const { return find(key) != nullptr; }

    // Node of the key, created with the key copied and the value initialised empty when absent.
    // An existing node's value is left as it is.
    template <class KeyArg> Node* findOrInsert(const KeyArg& key) {
        CTreeNodeLinks* parent = nullptr;
        auto* n = static_cast<Node*>(root);
        int c = 0;
        while (n) {
            c = Order::compare(n->key, key);
            if (c == 0) return n;
            parent = n;
            n = static_cast<Node*>(c > 0 ? n->left : n->right);
        }
        Node* node = new (poolAlloc(sizeof(Node))) Node(key);
        node->parent = parent;
        ++count;
        if (!parent) {
            node->colour = kTreeBlack;
            root = node;
            return node;
        }
        node->colour = kTreeRed;
        if (c > 0)
            parent->left = node;
        else
            parent->right = node;
        rebalanceAfterInsert(node, parent);
        return node;
    }

    // String-keyed maps: lookups with a C string (bytes as code points 0-255), no temporary string.
    Node* findC(const char* key) const { return find(key); }
    Node* findOrInsertC(const char* key) { return findOrInsert(key); }

    // Removes the key's node; false when the key is absent.
    template <class KeyArg> bool remove(const KeyArg& key) {
        Node* node = find(key);
        if (!node) return false;
        erase(node);
        return true;
    }

    // Removes a node of this map and destroys its key and value.
    void erase(Node* node) {
        removeNode(node);
        destroyNode(node);
        --count;
    }

    // Removes every node.
    void clear() {
        freeNodes(static_cast<Node*>(root));
        root = nullptr;
        count = 0;
    }

    Node* first() const { return static_cast<Node*>(root ? leftmost(root) : nullptr); }
    Node* last() const { return static_cast<Node*>(root ? rightmost(root) : nullptr); }
    static Node* next(const Node* n) { return static_cast<Node*>(successor(const_cast<Node*>(n))); }
    static Node* prev(const Node* n) { return static_cast<Node*>(predecessor(const_cast<Node*>(n))); }

    // Key-order iteration over nodes. Erasing the current node invalidates only that iterator.
    class Iterator {
    public:
        explicit Iterator(Node* n) : node(n) {}
        Node& operator*() const { return *node; }
        Node* operator->() const { return node; }
        Iterator& operator++() {
            node = next(node);
            return *this;
        }
        bool operator==(const Iterator& other) const { return node == other.node; }
        bool operator!=(const Iterator& other) const { return node != other.node; }

    private:
        Node* node;
    };
    Iterator begin() const { return Iterator(first()); }
    Iterator end() const { return Iterator(nullptr); }

    // The red-black rules, parent links, key order and count hold (for tests and debugging).
    bool isValid() const {
        if (checkBalance() < 0) return false;
        int32_t n = 0;
        for (Node* a = first(); a; a = next(a), ++n) {
            Node* b = next(a);
            if (b && Order::compare(a->key, b->key) >= 0) return false;
        }
        return n == count;
    }

private:
    static void destroyNode(Node* node) {
        node->~Node();
        poolFree(node);
    }

    // Releases a whole subtree: left, right, then the node.
    static void freeNodes(Node* node) {
        if (!node) return;
        freeNodes(static_cast<Node*>(node->left));
        freeNodes(static_cast<Node*>(node->right));
        destroyNode(node);
    }

    // Deep copy of a subtree below newParent: keys, values and colours, same shape.
    static Node* copyNodes(const Node* source, CTreeNodeLinks* newParent) {
        if (!source) return nullptr;
        Node* node = new (poolAlloc(sizeof(Node))) Node(source->key, source->value);
        node->colour = source->colour;
        node->parent = newParent;
        node->left = copyNodes(static_cast<const Node*>(source->left), node);
        node->right = copyNodes(static_cast<const Node*>(source->right), node);
        return node;
    }

    void copyFrom(const CTreeMap& other) {
        root = copyNodes(static_cast<const Node*>(other.root), nullptr);
        count = other.count;
    }
};

// A set: a map whose nodes hold only the key.
template <class K> using CTreeSet = CTreeMap<K, CTreeNoValue>;

} // namespace qel
