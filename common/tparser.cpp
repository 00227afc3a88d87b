/*
 * Cuts a private copy of the template in place: the first "$" of a pair becomes a NUL, so tokens
 * are pointers into that copy. m_cursor is where the next search starts, and m_state tells whether
 * that is inside a name. Since parsing uses up the copy, Reset makes a new one from m_template.
 */
#include "common/tparser.h"

#include <cstring>
#include <new>

#include "common/textcopy.h"
#include "common/titem.h"
#include "common/tutil.h"

TTemplateParser::TTemplateParser(const char *text)
    : m_template(NewTextCopy(text)), m_working(NewTextCopy(m_template)),
      m_length(m_working ? std::strlen(m_working) : 0), m_cursor(0), m_state(eStart) {}

TTemplateParser::~TTemplateParser() {
  delete[] m_template;
  delete[] m_working;
}

TTemplateParser::TTemplateParser(const TTemplateParser &)
    : m_template(nullptr), m_working(nullptr), m_length(0), m_cursor(0), m_state(eStart) {
  TUtil::Assert("TTemplateParser copy constructor may not be called", 1);
}

TTemplateParser &TTemplateParser::operator=(const TTemplateParser &) {
  TUtil::Assert("TTemplateParser assignment operator may not be called", 1);
  return *this;
}

int TTemplateParser::Reset() {
  char *fresh = NewTextCopy(m_template);
  if (!fresh) return ITEM_E_MEMORY;
  // Freed after the new copy exists, so a failed Reset leaves earlier tokens valid.
  delete[] m_working;
  m_working = fresh;
  m_length = std::strlen(fresh);
  m_cursor = 0;
  m_state = eStart;
  return 0;
}

int TTemplateParser::GetNextToken(char *&token, ETokenType &type) {
  token = nullptr;
  type = eNone;
  for (;;) {
    if (m_state == eFinished) return TEMPLATE_E_END;
    if (!m_working) return ITEM_E_MEMORY;
    if (m_state != eStart && m_state != eInName && m_state != eAfterName) {
      return TEMPLATE_E_STATE;
    }
    char *start = m_working + m_cursor;
    const bool inName = m_state == eInName;
    // Running out of text is a normal end only outside a name. "A$$" gives the text "A", then a
    // syntax error.
    if (!inName && m_cursor >= m_length) {
      m_state = eFinished;
      return TEMPLATE_E_END;
    }
    char *mark = std::strchr(start, '$');
    if (!mark && !inName) {
      // The rest of the template is its last text.
      m_state = eFinished;
      m_cursor = m_length;
      token = start;
      type = eText;
      return 0;
    }
    // mark[1] is at worst the final NUL, so a lone "$" at the end is refused as well.
    if (!mark || mark[1] != '$') {
      m_state = eFinished;
      return TEMPLATE_E_SYNTAX;
    }
    *mark = '\0';
    // For "Hi $$id$$" the cursor goes from 0 to 5 with the text "Hi ", then to 9 with the name
    // "id", which is the end.
    m_cursor = static_cast<unsigned long>(mark + 2 - m_working);
    m_state = inName ? eAfterName : eInName;
    if (mark == start) continue;  // empty tokens are not returned
    token = start;
    type = inName ? eName : eText;
    return 0;
  }
}
