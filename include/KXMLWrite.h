// Writing an element's text where its parent is not a tree: a caller that writes the parent's
// text itself (the reply envelope) appends the child's text in between, the same bytes the
// tree writers (include/KXML.h) give for the whole.
#pragma once

#include <string>

struct kxml_t;

// Appends E's text as the writers write it among its parent's children: nothing for an
// element without a name; in the canonical form start and end tags for one without a value.
// Never compressed. FAILURE, Out as it was, for a null E or a name in its subtree that is not
// an XML name.
int KXMLAppendChildText(const kxml_t *E, std::string &Out, unsigned char UseCanonicalForm);
