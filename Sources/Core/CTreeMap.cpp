/*
 * Balances a red-black tree by relinking and recolouring nodes, without looking at keys or values.
 * The typed map hangs a red node below a parent and calls rebalanceAfterInsert; removeNode runs
 * rebalanceAfterRemove when a black node goes, then unlinks it. Both fix-ups build on rotate,
 * which keeps root and the parent links right through replaceChild. Missing children count as
 * black, while count and the freeing of nodes stay with the caller.
 */
#include "Core/CTreeMap.h"

namespace qel {

namespace {
bool isBlack(const CTreeNodeLinks* n) {
    return !n || n->colour == kTreeBlack;
}
bool isRed(const CTreeNodeLinks* n) {
    return n && n->colour == kTreeRed;
}
// The right child when right is set, else the left child.
CTreeNodeLinks*& childOf(CTreeNodeLinks* n, bool right) {
    return right ? n->right : n->left;
}
} // namespace

// With INT64_MIN standing for the end, "ab" against "abc" compares INT64_MIN with 99 at index 2
// and gives -1. A zero code point inside a counts as 0, so it orders after an ended b.
int32_t compareStringWithC(const CString& a, const char* b) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(b);
    const int32_t n = a.length();
    for (int32_t i = 0;; ++i) {
        // A string that ends first orders first.
        const int64_t ca = i < n ? int64_t(a.charAt(i)) : INT64_MIN;
        const int64_t cb = bytes[i] ? int64_t(bytes[i]) : INT64_MIN;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == INT64_MIN) return 0;
    }
}

void CTreeMapBase::replaceChild(CTreeNodeLinks* parent, CTreeNodeLinks* oldChild, CTreeNodeLinks* newChild) {
    if (!parent)
        root = newChild;
    else if (parent->left == oldChild)
        parent->left = newChild;
    else
        parent->right = newChild;
}

void CTreeMapBase::rotate(CTreeNodeLinks* x, bool toLeft) {
    // The child on the far side of toLeft (x's right child for a left rotation) takes x's place.
    CTreeNodeLinks* y = childOf(x, toLeft);
    // A reference to y's slot: it is read first as the subtree that moves under x, then
    // overwritten with x.
    CTreeNodeLinks*& inner = childOf(y, !toLeft);
    childOf(x, toLeft) = inner;
    if (inner) inner->parent = x;
    y->parent = x->parent;
    replaceChild(x->parent, x, y);
    inner = x;
    x->parent = y;
}

void CTreeMapBase::rebalanceAfterInsert(CTreeNodeLinks* x, CTreeNodeLinks* parent) {
    CTreeNodeLinks* p = parent;
    while (isRed(p)) {
        CTreeNodeLinks* g = p->parent; // exists: a red node is never the root
        CTreeNodeLinks* u = g->left == p ? g->right : g->left;
        if (!isRed(u)) break;
        p->colour = kTreeBlack;
        u->colour = kTreeBlack;
        // The root stays black, which adds one black node to every path alike.
        if (g != root) g->colour = kTreeRed;
        x = g;
        p = x->parent;
    }
    if (!isRed(p)) return;
    // Black or missing uncle: rotate the red parent-child pair up into the grandparent's place.
    CTreeNodeLinks* g = p->parent;
    const bool parentIsLeft = p == g->left;
    if (x == childOf(p, parentIsLeft)) {
        // Inner grandchild: make it outer first.
        rotate(p, parentIsLeft);
        x = p;
        p = x->parent;
    }
    p->colour = kTreeBlack;
    g->colour = kTreeRed;
    rotate(g, !parentIsLeft);
}

void CTreeMapBase::swapPlaces(CTreeNodeLinks* z, CTreeNodeLinks* y) {
    // y is the leftmost node of z's right subtree, so y has no left child.
    CTreeNodeLinks* zParent = z->parent;
    CTreeNodeLinks* zLeft = z->left;
    CTreeNodeLinks* zRight = z->right;
    CTreeNodeLinks* yParent = y->parent;
    CTreeNodeLinks* yRight = y->right;

    replaceChild(zParent, z, y);
    y->parent = zParent;
    y->left = zLeft;
    zLeft->parent = y;
    // If y is z's own right child, the other branch would make y its own child, so z goes directly
    // below it.
    if (yParent == z) {
        y->right = z;
        z->parent = y;
    } else {
        y->right = zRight;
        zRight->parent = y;
        yParent->left = z;
        z->parent = yParent;
    }
    z->left = nullptr;
    z->right = yRight;
    if (yRight) yRight->parent = z;
}

CTreeNodeLinks* CTreeMapBase::removeNode(CTreeNodeLinks* z) {
    if (z->left && z->right) {
        // Exchange places (not contents) with the in-order successor, so no node moves in memory.
        CTreeNodeLinks* y = leftmost(z->right);
        // Each place keeps its old colour this way, so the rules still hold and only z, now with
        // at most one child, has to go.
        std::swap(z->colour, y->colour);
        swapPlaces(z, y);
    }
    CTreeNodeLinks* child = z->right ? z->right : z->left;
    if (z->colour == kTreeBlack) {
        // The fix-up needs z still linked to find its parent and sibling. A red child can stay red
        // in z's place, because the fix-up leaves the parent black.
        z->colour = child ? child->colour : kTreeBlack;
        rebalanceAfterRemove(z);
    }
    CTreeNodeLinks* parent = z->parent;
    replaceChild(parent, z, child);
    if (child) {
        child->parent = parent;
        if (!parent) child->colour = kTreeBlack;
    }
    z->left = z->right = z->parent = nullptr;
    return parent;
}

void CTreeMapBase::rebalanceAfterRemove(CTreeNodeLinks* x) {
    for (;;) {
        CTreeNodeLinks* p = x->parent;
        if (!p) return;
        const bool xLeft = p->left == x;
        CTreeNodeLinks* w = childOf(p, xLeft); // the sibling; exists: x's side is one black short
        // Rotating a red sibling above p gives x a black sibling, which the cases below need.
        if (isRed(w)) {
            p->colour = kTreeRed;
            w->colour = kTreeBlack;
            rotate(p, xLeft);
            w = childOf(p, xLeft);
        }
        CTreeNodeLinks* nearChild = childOf(w, !xLeft);
        CTreeNodeLinks* farChild = childOf(w, xLeft);
        if (isBlack(nearChild) && isBlack(farChild)) {
            // Reddening w evens out both sides of p. A red p then turns black and supplies the
            // missing black; with a black p the whole subtree is one short, so the loop moves up.
            w->colour = kTreeRed;
            if (p->colour == kTreeBlack) {
                x = p;
                continue;
            }
            p->colour = kTreeBlack;
            return;
        }
        if (isBlack(farChild)) {
            w->colour = kTreeRed;
            nearChild->colour = kTreeBlack;
            rotate(w, !xLeft);
            w = childOf(p, xLeft);
            farChild = childOf(w, xLeft);
        }
        // w takes over p's place and colour, and x's side gains the black p, so nothing above
        // changes.
        w->colour = p->colour;
        p->colour = kTreeBlack;
        farChild->colour = kTreeBlack;
        rotate(p, xLeft);
        return;
    }
}

CTreeNodeLinks* CTreeMapBase::leftmost(CTreeNodeLinks* n) {
    while (n->left) n = n->left;
    return n;
}

CTreeNodeLinks* CTreeMapBase::rightmost(CTreeNodeLinks* n) {
    while (n->right) n = n->right;
    return n;
}

CTreeNodeLinks* CTreeMapBase::successor(CTreeNodeLinks* n) {
    // Without a right subtree, the climb ends at the first ancestor reached from its left side, or
    // at null for the last node.
    if (n->right) return leftmost(n->right);
    while (n->parent && n->parent->right == n) n = n->parent;
    return n->parent;
}

CTreeNodeLinks* CTreeMapBase::predecessor(CTreeNodeLinks* n) {
    if (n->left) return rightmost(n->left);
    while (n->parent && n->parent->left == n) n = n->parent;
    return n->parent;
}

namespace {
int32_t blackHeight(const CTreeNodeLinks* n, const CTreeNodeLinks* parent) {
    if (!n) return 1;
    if (n->parent != parent) return -1;
    if (n->colour != kTreeRed && n->colour != kTreeBlack) return -1;
    if (isRed(n) && (isRed(n->left) || isRed(n->right))) return -1;
    int32_t left = blackHeight(n->left, n);
    int32_t right = blackHeight(n->right, n);
    // A fault on the right needs no test of its own, since -1 differs from a valid left height.
    if (left < 0 || left != right) return -1;
    return left + (isBlack(n) ? 1 : 0);
}
} // namespace

// A null link counts as 1, so an empty map gives 1 and a lone black root 2.
int32_t CTreeMapBase::checkBalance() const {
    if (isRed(root)) return -1;
    return blackHeight(root, nullptr);
}

} // namespace qel
