// TTemplateParser: splits a template such as "Dear $$name$$, your id is
// $$id$$" into text tokens and the names between "$$" pairs.
#pragma once

enum {
  TEMPLATE_E_SYNTAX = 0x3A03,  // a single "$" or a name without its closing pair
  TEMPLATE_E_STATE = 0x3A04,   // the parser's state is corrupt
  TEMPLATE_E_END = 0x3A05,     // no more tokens
};

class TTemplateParser {
 public:
  enum ETokenType : int { eNone = 0, eName = 1, eText = 2 };

  // Keeps a copy of the text; null leaves the parser without a template.
  explicit TTemplateParser(const char *text);
  virtual ~TTemplateParser();
  TTemplateParser(const TTemplateParser &);
  TTemplateParser &operator=(const TTemplateParser &);

  // 0 with the next non-empty token (pointing into the working text, valid
  // until Reset or destruction); TEMPLATE_E_END after the last one;
  // TEMPLATE_E_SYNTAX, or 0x3A01 without a working text.
  virtual int GetNextToken(char *&token, ETokenType &type);
  // Starts again from a fresh copy of the template: 0 or 0x3A01.
  virtual int Reset();

 private:
  enum EState : int { eStart = 0, eInName = 1, eAfterName = 2, eFinished = 3 };

  char *m_template;
  char *m_working;
  unsigned long m_length;
  unsigned long m_cursor;
  int m_state;
};
