#include "common/tparser.h"

#include <cstring>
#include <new>

#include "common/titem.h"
#include "common/tutil.h"

namespace {

char *CopyText(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char *p = new (std::nothrow) char[n + 1];
  if (p) std::memcpy(p, text, n + 1);
  return p;
}

}  // namespace

TTemplateParser::TTemplateParser(const char *text)
    : m_template(CopyText(text)), m_working(CopyText(m_template)),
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
  char *fresh = CopyText(m_template);
  if (!fresh) return ITEM_E_MEMORY;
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
    if (m_state == eInName) {
      char *mark = std::strchr(start, '$');
      if (!mark || mark[1] != '$') {
        m_state = eFinished;
        return TEMPLATE_E_SYNTAX;
      }
      *mark = '\0';
      m_cursor = static_cast<unsigned long>(mark + 2 - m_working);
      m_state = eAfterName;
      if (mark == start) continue;
      token = start;
      type = eName;
      return 0;
    }
    if (m_cursor >= m_length) {
      m_state = eFinished;
      return TEMPLATE_E_END;
    }
    char *mark = std::strchr(start, '$');
    if (!mark) {
      m_state = eFinished;
      m_cursor = m_length;
      token = start;
      type = eText;
      return 0;
    }
    if (mark[1] != '$') {
      m_state = eFinished;
      return TEMPLATE_E_SYNTAX;
    }
    *mark = '\0';
    m_cursor = static_cast<unsigned long>(mark + 2 - m_working);
    m_state = eInName;
    if (mark == start) continue;
    token = start;
    type = eText;
    return 0;
  }
}
