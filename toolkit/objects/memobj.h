// Memory objects: the self-checking header every toolkit handle points to.
// An object owns a zeroed body, a set of heap data blocks and a set of child
// objects; its body and data blocks are wiped before they are freed (three
// passes, T_SafeFree), or, for an object marked public, cleared in one; its
// header and arrays, which hold only addresses and lengths, are cleared in
// one. Ownership: Create/Destroy pairs; a child (adopted, or handed out by a
// getter) belongs to its parent and is freed only through the parent's reset
// or destroy.
#pragma once

#include "common/ownership.h"
#include "common/ttypes.h"

// Type function of a kind. With an out pointer it writes the kind's type id
// and does nothing else; with a null out pointer it releases what the body
// holds outside the memory object.
typedef void (*FINALIZE_FUNC)(UINT4 *typeId, POINTER body);

// One data block owned by an object.
typedef struct {
  POINTER data;
  unsigned int len;
} MEMORY_DATA;

typedef struct MEMORY_OBJECT MEMORY_OBJECT;
struct MEMORY_OBJECT {
  POINTER body;
  unsigned int bodySize;
  unsigned int childCount;
  unsigned int childCapacity;
  MEMORY_OBJECT **children;  // a slot is null after DestroyMemoryChild;
                             // null slots at the end are dropped
  unsigned int dataCount;
  unsigned int dataCapacity;
  MEMORY_DATA *data;  // a record is {null, 0} after MemoryFree
  MEMORY_OBJECT *parent;
  FINALIZE_FUNC typeFunc;
  MEMORY_OBJECT *self;  // equals the handle exactly while the object is valid
  unsigned int publicBytes;  // see MarkMemoryObjectPublic
};

typedef MEMORY_OBJECT *MemoryObject;

// Type ids of the kinds, reported by their type functions.
enum : UINT4 {
  TYPE_ID_AVA_LIST = 0x87653421,
  TYPE_ID_ATTRIBUTES_LIST = 0x87653422,
  TYPE_ID_ATTRIBUTES = 0x87653423,
  TYPE_ID_CRL = 0x87653424,
  TYPE_ID_CHAIN_TREE = 0x87653426,
  TYPE_ID_CERT = 0x87653427,
  TYPE_ID_CO_SET = 0x87653428,
  TYPE_ID_ME_MEMBER = 0x87653429,
  TYPE_ID_ME_SET = 0x8765342A,
  TYPE_ID_NAME = 0x8765342B,
  TYPE_ID_RANDOM = 0x8765342C,
  TYPE_ID_YOU_MEMBER = 0x8765342D,
  TYPE_ID_YOU_SET = 0x8765342E,
  TYPE_ID_CERT_FIELDS = 0x8765342F,
  TYPE_ID_CRL_FIELDS = 0x87653430,
  TYPE_ID_CRL_ENTRIES = 0x87653431,
  TYPE_ID_NAME_LIST = 0x87653432,
  TYPE_ID_EXTENSIONS_LIST = 0x87653433,
  TYPE_ID_EXTENSION = 0x87653434,
  TYPE_ID_TYPED_DER = 0x87653435,
  TYPE_ID_AC = 0x87653437,
  TYPE_ID_AC_FIELDS = 0x87653438,
  TYPE_ID_AC_NAME = 0x87653439,
  TYPE_ID_SHARED_HOLD = 0x8765343A,  // a hold on shared bytes (sharedbytes.h)
};

// Arrays of children and data blocks grow by this many slots.
enum { MEMORY_GROW_STEP = 11 };

// New parentless object with a zeroed body of bodySize bytes. bodyOut may be
// null. 256: nothing allocated, handle null.
int CreateMemoryObject(MemoryObject *handle, POINTER *bodyOut, unsigned int bodySize,
                       FINALIZE_FUNC typeFunc);
// Marks an object whose blocks hold only what anyone may read (a
// certificate's or CRL's encoding and what is read from it): its blocks,
// its own and those of every child made or adopted under it from then on,
// are cleared in one pass before they are freed instead of wiped in three.
// Secrets never go into such a tree; clearing is still done so that no
// freed block keeps its contents.
void MarkMemoryObjectPublic(MemoryObject handle);
// CreateMemoryObject, then adoption by the parent (the child is owned by it).
int CreateMemoryChild(MemoryObject *handle, POINTER *bodyOut, unsigned int bodySize,
                      MemoryObject parent, FINALIZE_FUNC typeFunc);
// Body of a valid object whose type matches typeFunc (a null typeFunc matches
// only objects without one); else 290 and a null body.
int GetMemoryValue(POINTER *bodyOut, MemoryObject handle, FINALIZE_FUNC typeFunc);
// 1 when both type functions report the same type id, else 0.
int IdenticalMemoryObject(FINALIZE_FUNC a, FINALIZE_FUNC b);

// A new zeroed data block owned by the object (290 bad handle, 256 no memory;
// the pointer is null on failure).
int MemoryAlloc(POINTER *block, unsigned int size, MemoryObject handle);
int MemoryAllocAndCopy(POINTER *block, const void *source, unsigned int len, MemoryObject handle);
// The object takes a T_malloc block. Consumed on failure too: the block is
// wiped and freed and *block cleared.
int MemoryAdoptData(POINTER *block, unsigned int len, MemoryObject handle);
// Resizes a block of the object: allocate, copy, wipe and free the old one
// (the old contents may be secret). A null *block allocates; a block the
// object does not own gives 290 and clears *block; 256 leaves the old block.
int MemoryRealloc(POINTER *block, unsigned int newSize, MemoryObject handle);
int MemorySafeRealloc(POINTER *block, unsigned int newSize, MemoryObject handle);
// Wipes and frees a block the object owns; clears *block in any case.
void MemoryFree(POINTER *block, MemoryObject handle);
// Record of an owned block (valid until the next data-block allocation).
int FindAllocedData(MEMORY_DATA **record, const void *block, MemoryObject handle);

// Makes a parentless valid object a child of parent. Consumed on failure:
// the child is destroyed and *child cleared.
int MemoryAdoptChild(MemoryObject *child, MemoryObject parent);
// Destroys one child of the parent, empties its slot and clears *child.
void DestroyMemoryChild(MemoryObject *child, MemoryObject parent);

// Releases the body's outside resources (type function), zeroes the body,
// destroys the children and wipes and frees the data blocks.
void ResetMemoryObject(MemoryObject handle);
// Resets but keeps one child (or one data block), which becomes the only one.
void ResetMemoryExceptChild(MemoryObject handle, MemoryObject child);
void ResetMemoryExceptData(MemoryObject handle, const void *block);
// Frees a parentless object with all it owns; a child is left to its parent.
// Always clears *handle.
int DestroyMemoryObject(MemoryObject *handle);
using MemoryOwner = Owned<MemoryObject, DestroyMemoryObject>;
