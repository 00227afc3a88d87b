// The outer forms of attribute-certificate names: which element of a Holder
// or a v2Form issuer carries which entry, decoding a name into those
// elements, encoding entries into a name, and recoding a name to DER.
// Internal to the attribute-certificate name code.
#pragma once

#include "toolkit/x509/acname.h"

// One element of a name. Decoding: `element` is the tagged element as it
// stands in the name (pointing into it). Encoding: the entry's DER.
typedef struct ACNameFormElement {
  int entryType;
  unsigned int tag;  // its identifier octet in the name (decoding)
  ITEM element;
} ACNameFormElement;

typedef struct ACNameFormElements {
  unsigned int count;
  ACNameFormElement element[3];
} ACNameFormElements;

// The elements present in a name of the kind, in their order.
int DecodeACNameForm(ACNameFormElements *out, int kind, const ITEM *der);
// The entry DER (universal SEQUENCE form) of a decoded element: a new
// T_malloc block.
int ACNameElementToEntryDERAlloc(ITEM *entryDER, const ACNameFormElement *element);
// The name of the kind from entry DERs: a new T_malloc block.
int EncodeACNameFormAlloc(ITEM *out, int kind, const ACNameFormElements *entries);
// A name of the kind in BER, recoded to DER (a new T_malloc block).
int RecodeACNameFormAlloc(ITEM *out, int kind, const unsigned char *ber, unsigned int len);
