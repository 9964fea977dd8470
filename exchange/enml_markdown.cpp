// Evernote's note markup to Markdown: one note's content parsed whole with libxml2 (as XML, else
// as HTML read leniently), its tree then walked into Markdown lines within set bounds.
#include "exchange/enml_markdown.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "exchange/lenient_entities.hpp"
#include "exchange/markdown_lines.hpp"
#include "exchange/markup_scan.hpp"
#include "store/note_limits.hpp"

namespace plim::exchange {

namespace {

// The bounds of one conversion. A tree node costs libxml2 about 130 bytes (an attribute twice
// that), so kMaxNodes keeps a note's tree near 70 MB whatever its markup; real notes hold a few
// thousand. Nesting deeper than kMaxDepth is read as its text; lists and quotes deeper than
// kMaxIndent levels stop indenting (each level lengthens every line inside it). A table wider
// than kMaxColumns, or padded to more than kMaxCells, is written as plain rows.
constexpr std::size_t kMaxNodes = std::size_t{1} << 19;
constexpr int kMaxDepth = 128;
constexpr int kMaxIndent = 16;
constexpr std::size_t kMaxColumns = 64;
constexpr std::size_t kMaxCells = std::size_t{1} << 16;
constexpr std::size_t kMaxOutput = store::kMaxNoteBytes;
// An attachment's name beyond this is cut (file systems name files in at most 255 bytes).
constexpr std::size_t kMaxNameBytes = 255;

struct FreeDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct FreeCtxt {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct FreeHtmlCtxt {
  void operator()(htmlParserCtxt* ctxt) const { htmlFreeParserCtxt(ctxt); }
};

// What one parse's callbacks share (through the context's _private): the nodes the tree has
// grown by, the tree builder's own callbacks they hand on to, and the answers to entity
// references no document type declares.
struct TreeBudget {
  std::size_t nodes = 0;
  bool exceeded = false;
  xmlSAXHandler builder{};
  LenientEntities entities;
};

TreeBudget& budget_of(void* ctx) {
  return *static_cast<TreeBudget*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

// Counts n more nodes; past kMaxNodes stops the parse and answers false.
bool spend(void* ctx, std::size_t n) {
  TreeBudget& budget = budget_of(ctx);
  budget.nodes += n;
  if (budget.nodes <= kMaxNodes) return true;
  if (!budget.exceeded) xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
  budget.exceeded = true;
  return false;
}

// Whether text now would start a node rather than lengthen the one before it.
bool starts_text_node(void* ctx) {
  const xmlNode* at = static_cast<xmlParserCtxt*>(ctx)->node;
  return at == nullptr || at->last == nullptr || at->last->type != XML_TEXT_NODE;
}

void count_start_ns(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
  if (!spend(ctx, 1 + static_cast<std::size_t>(nb_namespaces) +
                      2 * static_cast<std::size_t>(nb_attributes))) {
    return;
  }
  budget_of(ctx).builder.startElementNs(ctx, local, prefix, uri, nb_namespaces, namespaces,
                                        nb_attributes, nb_defaulted, attributes);
}

void count_start(void* ctx, const xmlChar* name, const xmlChar** attributes) {
  std::size_t n = 1;
  for (const xmlChar** a = attributes; a != nullptr && *a != nullptr; a += 2) n += 2;
  if (spend(ctx, n)) budget_of(ctx).builder.startElement(ctx, name, attributes);
}

void count_characters(void* ctx, const xmlChar* text, int n) {
  if (spend(ctx, starts_text_node(ctx) ? 1 : 0)) budget_of(ctx).builder.characters(ctx, text, n);
}

void count_blanks(void* ctx, const xmlChar* text, int n) {
  if (spend(ctx, starts_text_node(ctx) ? 1 : 0)) {
    budget_of(ctx).builder.ignorableWhitespace(ctx, text, n);
  }
}

void count_cdata(void* ctx, const xmlChar* text, int n) {
  if (spend(ctx, 1)) budget_of(ctx).builder.cdataBlock(ctx, text, n);
}

void count_comment(void* ctx, const xmlChar* text) {
  if (spend(ctx, 1)) budget_of(ctx).builder.comment(ctx, text);
}

void count_reference(void* ctx, const xmlChar* name) {
  if (spend(ctx, 1)) budget_of(ctx).builder.reference(ctx, name);
}

// An entity the document declares, else HTML's of that name or the reference as written.
xmlEntity* declared_or_lenient(void* ctx, const xmlChar* name) {
  TreeBudget& budget = budget_of(ctx);
  if (budget.builder.getEntity != nullptr) {
    if (xmlEntity* declared = budget.builder.getEntity(ctx, name)) return declared;
  }
  return budget.entities.find(static_cast<xmlParserCtxt*>(ctx), name);
}

// Puts budget between ctxt's parser and its tree builder.
void count_nodes(xmlParserCtxt* ctxt, TreeBudget& budget) {
  xmlSAXHandler* sax = ctxt->sax;
  budget.builder = *sax;
  ctxt->_private = &budget;
  if (sax->startElementNs != nullptr) sax->startElementNs = &count_start_ns;
  if (sax->startElement != nullptr) sax->startElement = &count_start;
  if (sax->characters != nullptr) sax->characters = &count_characters;
  if (sax->ignorableWhitespace != nullptr) sax->ignorableWhitespace = &count_blanks;
  if (sax->cdataBlock != nullptr) sax->cdataBlock = &count_cdata;
  if (sax->comment != nullptr) sax->comment = &count_comment;
  if (sax->reference != nullptr) sax->reference = &count_reference;
}

// A parse's tree, or why there is none.
struct Parsed {
  std::unique_ptr<xmlDoc, FreeDoc> doc;
  std::string error;      // the parser's message with its line, when doc is null
  bool too_many = false;  // the tree would have held more than kMaxNodes nodes
};

// content as XML: no network, no document type or external entity loaded, no entity
// substituted, entities no document type declares read by name (&nbsp; …); libxml2's bounds on
// depth and entity growth kept (no XML_PARSE_HUGE).
Parsed parse_xml(std::string_view content) {
  Parsed out;
  TreeBudget budget;
  std::unique_ptr<xmlParserCtxt, FreeCtxt> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    out.error = "out of memory";
    return out;
  }
  count_nodes(ctxt.get(), budget);
  ctxt->sax->getEntity = &declared_or_lenient;
  std::unique_ptr<xmlDoc, FreeDoc> doc(
      xmlCtxtReadMemory(ctxt.get(), content.data(), static_cast<int>(content.size()), nullptr,
                        "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  out.too_many = budget.exceeded;
  if (!out.too_many && doc && ctxt->wellFormed) {
    out.doc = std::move(doc);
    return out;
  }
  const xmlError* e = xmlCtxtGetLastError(ctxt.get());
  std::string message = e != nullptr && e->message != nullptr ? e->message : "unreadable";
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  out.error = message + " (line " + std::to_string(e != nullptr ? e->line : 0) + ")";
  return out;
}

// content after its document type declaration when that holds declarations (which HTML would
// show as text), else content.
std::string_view past_internal_subset(std::string_view content) {
  const std::size_t doctype = content.find("<!DOCTYPE");
  if (doctype == std::string_view::npos || doctype > 256) return content;
  const std::size_t open = content.find_first_of("[>", doctype);
  if (open == std::string_view::npos || content[open] != '[') return content;
  for (std::size_t close = content.find(']', open); close != std::string_view::npos;
       close = content.find(']', close + 1)) {
    const std::size_t end = content.find_first_not_of(" \t\r\n", close + 1);
    if (end != std::string_view::npos && content[end] == '>') return content.substr(end + 1);
  }
  return content;
}

// content as HTML, read the way a browser would read a broken page (unclosed and stray tags,
// bare "&", any case): no network, no encoding named inside it followed.
Parsed parse_html(std::string_view content) {
  Parsed out;
  TreeBudget budget;
  std::unique_ptr<htmlParserCtxt, FreeHtmlCtxt> ctxt(htmlNewParserCtxt());
  if (!ctxt) return out;
  count_nodes(ctxt.get(), budget);
  out.doc.reset(htmlCtxtReadMemory(ctxt.get(), content.data(), static_cast<int>(content.size()),
                                   nullptr, "UTF-8",
                                   HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                       HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC));
  out.too_many = budget.exceeded;
  if (out.too_many) out.doc.reset();
  return out;
}

std::string lower(const xmlChar* name) {
  std::string s = name ? reinterpret_cast<const char*>(name) : "";
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string attr(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return s;
}

// The style attribute in lower case without white space, for "name:value" look-ups.
std::string style_of(const xmlNode* node) {
  std::string s;
  for (char c : attr(node, "style")) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return s;
}

bool has(std::string_view style, std::string_view declaration) {
  return style.find(declaration) != std::string_view::npos;
}

// The text an entity reference stands for: an HTML entity by name (ENML's document type
// declares those), else the reference as written.
std::string entity_text(const xmlNode* node) {
  const std::string name = reinterpret_cast<const char*>(node->name);
  if (const htmlEntityDesc* e = htmlEntityLookup(node->name)) {
    std::string s;
    append_utf8(s, e->value);
    return s;
  }
  return "&" + name + ";";
}

// Runs of white space as one space, as a browser shows them.
std::string collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (space) out += ' ';
  return out;
}

const char* const kBlocks[] = {
    "en-note", "html",     "body",    "div",      "p",       "h1",     "h2",         "h3",
    "h4",      "h5",       "h6",      "ul",       "ol",      "li",     "pre",        "blockquote",
    "table",   "hr",       "center",  "section",  "article", "header", "footer",     "nav",
    "aside",   "address",  "dl",      "dt",       "dd",      "figure", "figcaption", "main",
    "br",      "en-media", "en-todo", "en-crypt", "tr",      "td",     "th",         "tbody",
    "thead",   "tfoot",    "caption"};
const char* const kDropped[] = {"head",   "title",  "script",   "style",   "object",
                                "embed",  "applet", "iframe",   "form",    "input",
                                "button", "select", "textarea", "noscript"};

template <std::size_t N>
bool among(const std::string& name, const char* const (&names)[N]) {
  return std::ranges::any_of(names, [&](const char* n) { return name == n; });
}

// The next node after node in document order below top, not entering node's children when
// skip_children; nullptr past the last. Only elements are entered (an entity reference's
// children belong to its declaration).
const xmlNode* next_below(const xmlNode* top, const xmlNode* node, bool skip_children = false) {
  if (!skip_children && node->type == XML_ELEMENT_NODE && node->children != nullptr) {
    return node->children;
  }
  while (node != top && node->next == nullptr) node = node->parent;
  return node == top ? nullptr : node->next;
}

// Marks (in _private) every element of doc holding an element that breaks or ends a line, in
// one pass, so the walk asks it of any element at no cost.
char kHoldsBlock;
void mark_block_holders(xmlDoc* doc) {
  const xmlNode* top = reinterpret_cast<const xmlNode*>(doc);
  for (const xmlNode* n = top->children; n != nullptr; n = next_below(top, n)) {
    if (n->type != XML_ELEMENT_NODE || !among(lower(n->name), kBlocks)) continue;
    for (xmlNode* p = n->parent;
         p != nullptr && p->type == XML_ELEMENT_NODE && p->_private != &kHoldsBlock;
         p = p->parent) {
      p->_private = &kHoldsBlock;
    }
  }
}

// Whether a subtree holds anything that breaks or ends a line (marked by mark_block_holders).
bool has_block(const xmlNode* node) { return node->_private == &kHoldsBlock; }

// The text of a subtree as it stands, its elements' bounds as spaces (dropped elements left
// out), no more than limit bytes; walked without recursion, for nesting too deep to follow.
std::string flat_text(const xmlNode* top, std::size_t limit) {
  std::string out;
  for (const xmlNode* n = top->children; n != nullptr && out.size() <= limit;) {
    bool skip = false;
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      out += reinterpret_cast<const char*>(n->content);
    } else if (n->type == XML_ENTITY_REF_NODE) {
      out += entity_text(n);
    } else if (n->type == XML_ELEMENT_NODE) {
      skip = among(lower(n->name), kDropped);
      out += ' ';
    }
    n = next_below(top, n, skip);
  }
  return out;
}

// The longest run of backticks in text.
std::size_t backtick_run(std::string_view text) {
  std::size_t best = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Spaces, parentheses and angle brackets in an address, percent-encoded.
std::string link_address(std::string_view href) {
  std::string out;
  for (char c : href) {
    switch (c) {
      case ' ':
        out += "%20";
        break;
      case '(':
        out += "%28";
        break;
      case ')':
        out += "%29";
        break;
      case '<':
        out += "%3C";
        break;
      case '>':
        out += "%3E";
        break;
      case '\n':
      case '\r':
      case '\t':
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool is_script_address(std::string_view href) {
  std::string scheme;
  for (char c : href) {
    if (c == ':') break;
    if (!std::isspace(static_cast<unsigned char>(c))) {
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

class Converter {
 public:
  explicit Converter(const MediaName& media_name) : media_name_(media_name) {}

  // Errors: "its text is larger than 16 MiB" once the Markdown outgrows a note (it stops there).
  store::Result<EnmlMarkdown> run(const xmlNode* root) {
    block(root);
    if (over_ || full()) {
      return std::unexpected(
          store::Error{"its text is larger than " + std::to_string(kMaxOutput >> 20) + " MiB"});
    }
    return EnmlMarkdown{lines_.finish(), attachments_, encrypted_};
  }

 private:
  // One level deeper in the walk for the guard's life.
  struct Deeper {
    explicit Deeper(int& depth) : depth_(++depth) {}
    ~Deeper() { --depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    int& depth_;
  };

  // Whether the Markdown made so far (also what waits outside a fragment) and extra bytes about
  // to join it outgrow a note; once they do, the walk stops.
  bool full(std::size_t extra = 0) {
    if (lines_.size() + held_ + extra > kMaxOutput) over_ = true;
    return over_;
  }

  // The children of node as Markdown of their own (a table cell, a heading), lines kept.
  std::string fragment(const xmlNode* node) {
    MarkdownLines outer;
    std::swap(outer, lines_);
    const std::size_t waiting = outer.size();
    held_ += waiting;
    children(node);
    held_ -= waiting;
    std::swap(outer, lines_);
    return outer.finish();
  }

  void children(const xmlNode* node) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) block(c);
  }

  void block(const xmlNode* node) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        lines_.text(escape_markdown(collapse(reinterpret_cast<const char*>(node->content))));
        return;
      case XML_ENTITY_REF_NODE:
        lines_.text(escape_markdown(entity_text(node)));
        return;
      case XML_ELEMENT_NODE:
        break;
      default:
        return;
    }
    if (full()) return;
    if (depth_ >= kMaxDepth) {
      lines_.end_line();
      lines_.text(escape_markdown(collapse(flat_text(node, kMaxOutput))));
      lines_.end_line();
      return;
    }
    const Deeper deeper(depth_);
    const std::string name = lower(node->name);
    if (among(name, kDropped)) return;
    const std::string style = style_of(node);
    if (name == "br") {
      lines_.break_line();
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      heading(node, name[1] - '0');
    } else if (name == "ul" || name == "ol") {
      list(node, name == "ol");
    } else if (name == "li") {
      item(node, "- ");
    } else if (name == "pre" || has(style, "en-codeblock:true")) {
      code_block(node);
    } else if (name == "blockquote") {
      lines_.gap();
      indented("> ", "> ", false, node);
      lines_.gap();
    } else if (name == "hr") {
      lines_.gap();
      lines_.raw_line("---");
      lines_.gap();
    } else if (name == "table") {
      table(node);
    } else if (name == "p") {
      lines_.gap();
      children(node);
      lines_.gap();
    } else if (name == "en-todo") {
      lines_.todo(lower(reinterpret_cast<const xmlChar*>(attr(node, "checked").c_str())) == "true");
      children(node);  // empty in ENML; a box left open holds the text after it
    } else if (name == "en-media") {
      attachment(node);
    } else if (name == "en-crypt") {
      encrypted_ = true;
      lines_.raw_line("[encrypted text not imported]");
    } else if (among(name, kBlocks)) {
      lines_.end_line();
      children(node);
      lines_.end_line();
    } else if (!has_block(node)) {
      lines_.text(inline_markdown(node));
    } else {
      children(node);  // inline markup around lines: the lines kept, the markup dropped
    }
  }

  // node's children with lines indented by first, then rest (push), up to kMaxIndent levels;
  // deeper, at the indentation reached.
  void indented(std::string first, std::string rest, bool item, const xmlNode* node) {
    if (indent_ >= kMaxIndent) {
      lines_.end_line();
      children(node);
      lines_.end_line();
      return;
    }
    ++indent_;
    lines_.push(std::move(first), std::move(rest), item);
    children(node);
    lines_.pop();
    --indent_;
  }

  void heading(const xmlNode* node, int level) {
    std::string text = fragment(node);
    std::ranges::replace(text, '\n', ' ');
    lines_.gap();
    if (text.find_first_not_of(' ') != std::string::npos) {
      lines_.marker(std::string(static_cast<std::size_t>(level), '#') + " ");
      lines_.text(text);
    }
    lines_.gap();
  }

  void list(const xmlNode* node, bool ordered) {
    const bool nested = lines_.in_item();
    if (nested) {
      lines_.end_line();
    } else {
      lines_.gap();
    }
    const bool todo = has(style_of(node), "--en-todo:true");
    long number = 1;
    if (ordered) {
      const std::string start = attr(node, "start");
      if (!start.empty() && std::isdigit(static_cast<unsigned char>(start[0]))) {
        number = std::min(std::strtol(start.c_str(), nullptr, 10), 999'999'999L);
      }
    }
    std::string last_rest = ordered ? "   " : "  ";
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      const std::string name = c->type == XML_ELEMENT_NODE ? lower(c->name) : "";
      if (name == "li") {
        std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
        last_rest = std::string(marker.size(), ' ');
        if (todo) marker += has(style_of(c), "--en-checked:true") ? "[x] " : "[ ] ";
        item(c, std::move(marker));
      } else if (name == "ul" || name == "ol") {
        // A list right inside a list belongs to the item before it.
        const bool indent = indent_ < kMaxIndent;
        if (indent) ++indent_, lines_.push(last_rest, last_rest, true);
        list(c, name == "ol");
        if (indent) --indent_, lines_.pop();
      } else if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE ||
                 (c->type == XML_TEXT_NODE &&
                  collapse(reinterpret_cast<const char*>(c->content)) != " ")) {
        block(c);
      }
    }
    if (nested) {
      lines_.end_line();
    } else {
      lines_.gap();
    }
  }

  void item(const xmlNode* node, std::string marker) {
    // An item's further lines are indented to its text: past "- " or past "12. ".
    std::string rest(marker.starts_with("- ") ? 2 : marker.find(' ') + 1, ' ');
    indented(std::move(marker), std::move(rest), true, node);
  }

  // The text of a code block or span as written: white space kept, each line-making element a
  // line, non-breaking spaces as spaces; nesting below kMaxDepth as flat text; it stops past
  // kMaxOutput bytes.
  static void plain(const xmlNode* node, std::string& out, int depth = 0) {
    if (depth >= kMaxDepth) {
      out += flat_text(node, kMaxOutput);
      return;
    }
    for (const xmlNode* c = node->children; c != nullptr && out.size() <= kMaxOutput; c = c->next) {
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        std::string_view t = reinterpret_cast<const char*>(c->content);
        for (std::size_t i = 0; i < t.size(); ++i) {
          if (t.substr(i).starts_with("\xC2\xA0")) {
            out += ' ';
            ++i;
          } else if (t[i] != '\r') {
            out += t[i];
          }
        }
      } else if (c->type == XML_ENTITY_REF_NODE) {
        const std::string e = entity_text(c);
        out += e == "\xC2\xA0" ? " " : e;
      } else if (c->type == XML_ELEMENT_NODE) {
        const std::string name = lower(c->name);
        if (name == "br") {
          out += '\n';
        } else if (among(name, kBlocks)) {
          if (!out.empty() && !out.ends_with('\n')) out += '\n';
          plain(c, out, depth + 1);
          if (!out.empty() && !out.ends_with('\n')) out += '\n';
        } else if (!among(name, kDropped)) {
          plain(c, out, depth + 1);
        }
      }
    }
  }

  void code_block(const xmlNode* node) {
    std::string code;
    plain(node, code);
    if (full(code.size())) return;
    if (code.starts_with('\n')) code.erase(0, 1);
    while (code.ends_with('\n')) code.pop_back();
    const std::string fence(std::max<std::size_t>(3, backtick_run(code) + 1), '`');
    lines_.gap();
    lines_.raw_line(fence);
    for (std::size_t pos = 0; pos <= code.size() && !code.empty();) {
      const std::size_t nl = std::min(code.find('\n', pos), code.size());
      lines_.raw_line(std::string_view(code).substr(pos, nl - pos));
      pos = nl + 1;
    }
    lines_.raw_line(fence);
    lines_.gap();
  }

  void attachment(const xmlNode* node) {
    std::string name = media_name_(attr(node, "hash"), attr(node, "type"));
    if (name.size() > kMaxNameBytes) {
      std::size_t cut = kMaxNameBytes;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      name.resize(cut);
    }
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    ++attachments_;
    lines_.raw_line("[attachment: " + name + "]");
  }

  struct Cell {
    std::string text;
    std::size_t span = 1;  // the columns it covers, 1 to kMaxColumns
  };
  using Row = std::vector<Cell>;

  void table(const xmlNode* node) {
    std::vector<Row> rows;
    const std::size_t held = held_;
    collect_rows(node, rows, 0);
    held_ = held;
    std::size_t columns = 0;
    for (const Row& row : rows) {
      std::size_t width = 0;
      for (const Cell& cell : row) width += cell.span;
      columns = std::max(columns, width);
    }
    lines_.gap();
    if (columns == 0 || over_) return;
    if (columns > kMaxColumns || rows.size() * columns > kMaxCells) {
      plain_rows(rows);
      lines_.gap();
      return;
    }
    const auto line = [&](const Row& row) {
      std::string s = "|";
      std::size_t written = 0;
      for (const Cell& cell : row) {
        s += ' ';
        s += cell.text;
        s += " |";
        for (std::size_t i = 1; i < cell.span; ++i) s += "  |";
        written += cell.span;
      }
      for (; written < columns; ++written) s += "  |";
      return s;
    };
    lines_.raw_line(line(rows[0]));
    std::string separator = "|";
    for (std::size_t i = 0; i < columns; ++i) separator += "---|";
    lines_.raw_line(separator);
    for (std::size_t r = 1; r < rows.size() && !full(); ++r) lines_.raw_line(line(rows[r]));
    lines_.gap();
  }

  // A table too large to write as one: each row a line of its cells that hold text, joined by
  // bars, no padding.
  void plain_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      if (full()) return;
      std::string s;
      for (const Cell& cell : row) {
        if (cell.text.empty()) continue;
        if (!s.empty()) s += " | ";
        s += cell.text;
      }
      if (!s.empty()) lines_.raw_line(s);
    }
  }

  void collect_rows(const xmlNode* node, std::vector<Row>& rows, int depth) {
    if (depth >= kMaxDepth) return;
    for (const xmlNode* c = node->children; c != nullptr && !full(); c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string name = lower(c->name);
      if (name == "tr") {
        Row row;
        for (const xmlNode* cell = c->children; cell != nullptr && !full(); cell = cell->next) {
          if (cell->type != XML_ELEMENT_NODE) continue;
          const std::string cell_name = lower(cell->name);
          if (cell_name != "td" && cell_name != "th") continue;
          const long span = std::strtol(attr(cell, "colspan").c_str(), nullptr, 10);
          row.push_back({cell_text(cell), static_cast<std::size_t>(std::clamp(
                                              span, 1L, static_cast<long>(kMaxColumns)))});
          held_ += row.back().text.size() + 4 * row.back().span;
        }
        rows.push_back(std::move(row));
      } else if (name == "thead" || name == "tbody" || name == "tfoot") {
        collect_rows(c, rows, depth + 1);
      }
    }
  }

  // A cell's Markdown on one line, its lines joined by spaces and its bars escaped.
  std::string cell_text(const xmlNode* cell) {
    const std::string text = fragment(cell);
    std::string out;
    bool space = false;
    for (char c : text) {
      if (c == '\n') {
        space = !out.empty();
        continue;
      }
      if (space) out += ' ';
      space = false;
      if (c == '|') out += '\\';
      out += c;
    }
    return out;
  }

  // An element without line breaks inside, as inline Markdown.
  std::string inline_markdown(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      return escape_markdown(collapse(reinterpret_cast<const char*>(node->content)), in_link_);
    }
    if (node->type == XML_ENTITY_REF_NODE) return escape_markdown(entity_text(node), in_link_);
    if (node->type != XML_ELEMENT_NODE) return {};
    if (depth_ >= kMaxDepth) {
      return escape_markdown(collapse(flat_text(node, kMaxOutput)), in_link_ > 0);
    }
    const Deeper deeper(depth_);
    const std::string name = lower(node->name);
    if (among(name, kDropped)) return {};
    const std::string style = style_of(node);
    if (name == "a") return link(node);
    if (name == "img") return image(node);
    if (name == "code" || name == "tt" || name == "kbd" || name == "samp") return code_span(node);
    if ((name == "b" || name == "strong" || has(style, "font-weight:bold") ||
         has(style, "font-weight:700")) &&
        bold_ == 0) {
      ++bold_;
      std::string inner = inline_children(node);
      --bold_;
      return wrap(inner, "**");
    }
    if ((name == "i" || name == "em" || has(style, "font-style:italic")) && italic_ == 0) {
      ++italic_;
      std::string inner = inline_children(node);
      --italic_;
      return wrap(inner, "*");
    }
    if ((name == "s" || name == "strike" || name == "del" || has(style, "line-through")) &&
        strike_ == 0) {
      ++strike_;
      std::string inner = inline_children(node);
      --strike_;
      return wrap(inner, "~~");
    }
    return inline_children(node);
  }

  std::string inline_children(const xmlNode* node) {
    std::string out;
    for (const xmlNode* c = node->children; c != nullptr && !full(out.size()); c = c->next) {
      std::string piece = inline_markdown(c);
      // Spaces at the seams collapse into one.
      if (out.ends_with(' ') && piece.starts_with(' ')) piece.erase(0, 1);
      out += piece;
    }
    return out;
  }

  // inner between marks, its outer spaces moved outside them (Markdown needs the marks to touch
  // the text).
  static std::string wrap(const std::string& inner, std::string_view marks) {
    const std::size_t begin = inner.find_first_not_of(' ');
    if (begin == std::string::npos) return inner;
    const std::size_t end = inner.find_last_not_of(' ') + 1;
    std::string out = inner.substr(0, begin);
    out += marks;
    out += inner.substr(begin, end - begin);
    out += marks;
    out += inner.substr(end);
    return out;
  }

  std::string link(const xmlNode* node) {
    const std::string href = attr(node, "href");
    ++in_link_;
    std::string text = inline_children(node);
    --in_link_;
    if (href.empty() || is_script_address(href) || in_link_ > 0) return text;
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) {
      return text + "[" + escape_markdown(href, true) + "](" + link_address(href) + ")";
    }
    const std::size_t end = text.find_last_not_of(' ') + 1;
    return text.substr(0, begin) + "[" + text.substr(begin, end - begin) + "](" +
           link_address(href) + ")" + text.substr(end);
  }

  std::string image(const xmlNode* node) {
    const std::string src = attr(node, "src");
    const std::string alt = collapse(attr(node, "alt"));
    if (src.empty() || is_script_address(src)) return escape_markdown(alt);
    return "![" + escape_markdown(alt, true) + "](" + link_address(src) + ")";
  }

  static std::string code_span(const xmlNode* node) {
    std::string code;
    plain(node, code);
    std::ranges::replace(code, '\n', ' ');
    if (code.empty()) return {};
    const std::string fence(backtick_run(code) + 1, '`');
    const bool pad = code.starts_with('`') || code.ends_with('`');
    return fence + (pad ? " " : "") + code + (pad ? " " : "") + fence;
  }

  const MediaName& media_name_;
  MarkdownLines lines_;
  std::int64_t attachments_ = 0;
  bool encrypted_ = false;
  int bold_ = 0;
  int italic_ = 0;
  int strike_ = 0;
  int in_link_ = 0;
  int depth_ = 0;         // elements entered by the walk
  int indent_ = 0;        // list and quote levels indenting the lines
  std::size_t held_ = 0;  // Markdown kept outside lines_ meanwhile (outer lines, table cells)
  bool over_ = false;     // the Markdown outgrew a note: the walk stopped
};

}  // namespace

store::Result<EnmlMarkdown> enml_to_markdown(std::string_view enml, const MediaName& media_name) {
  if (enml.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(store::Error{"content is too large"});
  }
  if (MarkupScan().feed(enml)) {
    return std::unexpected(
        store::Error{"its markup is too large to convert (a tag holds more than " +
                     std::to_string(MarkupScan::kMaxWords) + " attributes)"});
  }
  const auto convert = [&](xmlDoc* doc) -> store::Result<EnmlMarkdown> {
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr) return EnmlMarkdown{};
    mark_block_holders(doc);
    return Converter(media_name).run(root);
  };
  const auto too_many = [] {
    return std::unexpected(store::Error{"its markup is too large to convert (more than " +
                                        std::to_string(kMaxNodes) +
                                        " elements, attributes and texts)"});
  };
  std::string why;
  {
    Parsed strict = parse_xml(enml);
    if (strict.too_many) return too_many();
    if (strict.doc) return convert(strict.doc.get());
    why = std::move(strict.error);
  }
  Parsed lenient = parse_html(past_internal_subset(enml));
  if (lenient.too_many) return too_many();
  if (lenient.doc) {
    auto md = convert(lenient.doc.get());
    if (!md || !md->body.empty() || md->attachments > 0 || md->encrypted) return md;
  }
  return std::unexpected(store::Error{"content has no readable text: " + why});
}

}  // namespace plim::exchange
