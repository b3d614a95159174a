#include "sanitize/sanitizer.h"

#include <gumbo.h>

#include <array>
#include <csetjmp>
#include <optional>
#include <vector>

#include "sanitize/parse_arena.h"
#include "sanitize/sanitizer_css.h"
#include "sanitize/sanitizer_nesting.h"
#include "sanitize/sanitizer_url.h"
#include "util/text.h"

namespace tidewell {
namespace {

using sanitize::UrlKind;
using sanitize::UrlUse;

constexpr std::string_view kBlockedMarker = "data-blocked-src=";
constexpr std::string_view kPlaceholderSrc =
    "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
    "<rect width='16' height='16' fill='%23333'/></svg>";

// ---------------------------------------------------------------------------------------------
// Parsing under a memory budget. Even with the nesting limit, some misnested formatting markup
// makes the parser rebuild elements again and again; past the budget we abandon the parse
// (the parser is plain C holding nothing but memory, all of it in the arena).

struct ParseBudget {
  std::size_t limit = 0;
  sanitize::ParseArena* arena = nullptr;
  std::jmp_buf over;
};

// Freed blocks stay taken until the arena resets, so the budget bounds what the parse holds.
void* budget_alloc(void* userdata, std::size_t size) {
  auto* budget = static_cast<ParseBudget*>(userdata);
  if (size > budget->limit || budget->arena->used() > budget->limit - size) std::longjmp(budget->over, 1);
  void* block = budget->arena->allocate(size);
  if (block == nullptr) std::longjmp(budget->over, 1);
  return block;
}

// The arena takes everything back at once when the parse and its reader are done.
void budget_free(void*, void*) {}

GumboOptions parse_options(ParseBudget& budget) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = budget_alloc;
  options.deallocator = budget_free;
  options.userdata = &budget;
  // Each recorded error copies the stack of open elements: quadratic memory on deep input.
  options.max_errors = 0;
  return options;
}

// Kept apart so that nothing with a destructor lives in the frame that setjmp returns to.
GumboOutput* parse_within(ParseBudget& budget, const GumboOptions& options, std::string_view html) {
  if (setjmp(budget.over) != 0) return nullptr;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

// ---------------------------------------------------------------------------------------------
// What survives.

enum class Policy { Keep, Unwrap, Drop };

Policy policy_of(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_ABBR: case GUMBO_TAG_ACRONYM: case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_AREA: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_B:
    case GUMBO_TAG_BDI: case GUMBO_TAG_BDO: case GUMBO_TAG_BIG: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE: case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_DD:
    case GUMBO_TAG_DEL: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DFN: case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_EM: case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE: case GUMBO_TAG_FONT: case GUMBO_TAG_FOOTER: case GUMBO_TAG_H1:
    case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_I:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INS: case GUMBO_TAG_KBD: case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_MAP: case GUMBO_TAG_MARK: case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_Q: case GUMBO_TAG_RP:
    case GUMBO_TAG_RT: case GUMBO_TAG_RUBY: case GUMBO_TAG_S: case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SECTION: case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN: case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG: case GUMBO_TAG_STYLE: case GUMBO_TAG_SUB: case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_SUP: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TIME:
    case GUMBO_TAG_TR: case GUMBO_TAG_TT: case GUMBO_TAG_U: case GUMBO_TAG_UL: case GUMBO_TAG_VAR:
    case GUMBO_TAG_WBR:
      return Policy::Keep;
    // Active or embedded content, and elements whose text is not meant to be read.
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_FRAME: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_TITLE: case GUMBO_TAG_XMP: case GUMBO_TAG_NOEMBED: case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_SELECT: case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_DATALIST: case GUMBO_TAG_INPUT: case GUMBO_TAG_BUTTON: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_OUTPUT: case GUMBO_TAG_PROGRESS: case GUMBO_TAG_METER: case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_CANVAS: case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_HEAD:
      return Policy::Drop;
    default:
      // Unknown and harmless wrappers (form, label, o:p, marquee, ...): their text stays.
      return Policy::Unwrap;
  }
}

bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

enum class AttrKind { Plain, Style, Href, Cite, Src, Srcset, Background, Fragment };

struct AttrRule {
  std::string_view name;
  AttrKind kind;
  // The elements that may carry it; all slots left at GUMBO_TAG_HTML (never written out)
  // means every kept element.
  std::array<GumboTag, 4> tags{};
};

// Presentation attributes that mail layouts rely on; no event handler and nothing that loads
// or navigates except the URL kinds judged below.
const AttrRule kAttrRules[] = {
    {"style", AttrKind::Style, {}},
    {"class", AttrKind::Plain, {}},
    {"id", AttrKind::Plain, {}},
    {"title", AttrKind::Plain, {}},
    {"dir", AttrKind::Plain, {}},
    {"lang", AttrKind::Plain, {}},
    {"align", AttrKind::Plain, {}},
    {"valign", AttrKind::Plain, {}},
    {"width", AttrKind::Plain, {}},
    {"height", AttrKind::Plain, {}},
    {"bgcolor", AttrKind::Plain, {}},
    {"color", AttrKind::Plain, {GUMBO_TAG_FONT, GUMBO_TAG_HR}},
    {"face", AttrKind::Plain, {GUMBO_TAG_FONT}},
    {"size", AttrKind::Plain, {GUMBO_TAG_FONT, GUMBO_TAG_HR}},
    {"border", AttrKind::Plain, {GUMBO_TAG_TABLE, GUMBO_TAG_IMG}},
    {"cellpadding", AttrKind::Plain, {GUMBO_TAG_TABLE}},
    {"cellspacing", AttrKind::Plain, {GUMBO_TAG_TABLE}},
    {"frame", AttrKind::Plain, {GUMBO_TAG_TABLE}},
    {"rules", AttrKind::Plain, {GUMBO_TAG_TABLE}},
    {"summary", AttrKind::Plain, {GUMBO_TAG_TABLE}},
    {"colspan", AttrKind::Plain, {GUMBO_TAG_TD, GUMBO_TAG_TH}},
    {"rowspan", AttrKind::Plain, {GUMBO_TAG_TD, GUMBO_TAG_TH}},
    {"nowrap", AttrKind::Plain, {GUMBO_TAG_TD, GUMBO_TAG_TH}},
    {"scope", AttrKind::Plain, {GUMBO_TAG_TD, GUMBO_TAG_TH}},
    {"headers", AttrKind::Plain, {GUMBO_TAG_TD, GUMBO_TAG_TH}},
    {"abbr", AttrKind::Plain, {GUMBO_TAG_TD, GUMBO_TAG_TH}},
    {"span", AttrKind::Plain, {GUMBO_TAG_COL, GUMBO_TAG_COLGROUP}},
    {"start", AttrKind::Plain, {GUMBO_TAG_OL}},
    {"reversed", AttrKind::Plain, {GUMBO_TAG_OL}},
    {"type", AttrKind::Plain, {GUMBO_TAG_OL, GUMBO_TAG_UL, GUMBO_TAG_LI}},
    {"value", AttrKind::Plain, {GUMBO_TAG_LI}},
    {"datetime", AttrKind::Plain, {GUMBO_TAG_DEL, GUMBO_TAG_INS, GUMBO_TAG_TIME}},
    {"noshade", AttrKind::Plain, {GUMBO_TAG_HR}},
    {"open", AttrKind::Plain, {GUMBO_TAG_DETAILS}},
    {"clear", AttrKind::Plain, {GUMBO_TAG_BR}},
    {"alt", AttrKind::Plain, {GUMBO_TAG_IMG, GUMBO_TAG_AREA}},
    {"hspace", AttrKind::Plain, {GUMBO_TAG_IMG}},
    {"vspace", AttrKind::Plain, {GUMBO_TAG_IMG}},
    {"sizes", AttrKind::Plain, {GUMBO_TAG_IMG}},
    {"shape", AttrKind::Plain, {GUMBO_TAG_AREA}},
    {"coords", AttrKind::Plain, {GUMBO_TAG_AREA}},
    // name on img would shadow document properties; on a and map it names anchors and maps.
    {"name", AttrKind::Plain, {GUMBO_TAG_A, GUMBO_TAG_MAP}},
    {"href", AttrKind::Href, {GUMBO_TAG_A, GUMBO_TAG_AREA}},
    {"cite", AttrKind::Cite, {GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_Q, GUMBO_TAG_DEL, GUMBO_TAG_INS}},
    {"src", AttrKind::Src, {GUMBO_TAG_IMG}},
    {"srcset", AttrKind::Srcset, {GUMBO_TAG_IMG}},
    {"usemap", AttrKind::Fragment, {GUMBO_TAG_IMG}},
    {"background", AttrKind::Background, {GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH}},
};

const AttrRule* rule_for(GumboTag tag, std::string_view name) {
  for (const AttrRule& rule : kAttrRules) {
    if (rule.name != name) continue;
    if (rule.tags[0] == GUMBO_TAG_HTML) return &rule;
    for (GumboTag t : rule.tags) {
      if (t == tag && t != GUMBO_TAG_HTML) return &rule;
    }
    return nullptr;
  }
  return nullptr;
}

// Whether an attribute can matter: one the rules may keep on some element, or one that the
// parser reads to build the tree (input type, annotation-xml encoding, isindex prompt and
// action; font's color, face and size are kept anyway). Any other attribute is removed before
// parsing, so that a body of junk attributes costs no more than its text.
bool attribute_matters(std::string_view name) {
  for (std::string_view parser_reads : {"type", "encoding", "prompt", "action"}) {
    if (name == parser_reads) return true;
  }
  for (const AttrRule& rule : kAttrRules) {
    if (rule.name == name) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Writing.

// Escapes text or an attribute value. The "=" of any "data-blocked-src=" in the sender's own
// text becomes a character reference, so the page's textual restore only ever meets ours. The
// test looks at what is already written, not at this text alone: a comment or a dropped or
// unwrapped element between "data-blocked-src" and "=" leaves two texts that meet in the result.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  constexpr std::string_view kMarkerName = kBlockedMarker.substr(0, kBlockedMarker.size() - 1);
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = attribute ? "&quot;" : nullptr; break;
      case '=':
        out.append(text.substr(run, i - run));
        run = i;
        if (out.ends_with(kMarkerName)) rep = "&#61;";
        break;
      default: break;
    }
    if (rep == nullptr) continue;
    out.append(text.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(text.substr(run));
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_escaped(out, value, true);
  out.push_back('"');
}

void append_blocked_image(std::string& out, std::string_view url) {
  out.append(" data-blocked-src=\"");
  append_escaped(out, url, true);
  out.append("\" src=\"");
  out.append(kPlaceholderSrc);
  out.append("\" class=\"blocked-remote-image\" title=\"Remote image blocked for privacy\"");
}

std::string_view attr_value(const GumboAttribute* attr) { return attr->value; }

class Writer {
 public:
  Writer(bool block, std::size_t size_hint) : block_(block) { out_.reserve(size_hint + size_hint / 8); }

  void document(const GumboOutput* output) {
    const GumboNode* root = output->root;
    const GumboNode* body = nullptr;
    const GumboVector& children = root->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      if (child->v.element.tag == GUMBO_TAG_HEAD) head_styles(child);
      if (child->v.element.tag == GUMBO_TAG_BODY) body = child;
    }
    if (body != nullptr) walk_children(body);
  }

  std::string take() { return std::move(out_); }

 private:
  void head_styles(const GumboNode* head) {
    const GumboVector& children = head->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_STYLE) style_element(child);
    }
  }

  void style_element(const GumboNode* node) {
    std::string css;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) css.append(child->v.text.text);
    }
    out_.append("<style>");
    append_style_text(sanitize::filter_style_sheet(css));
    out_.append("</style>");
  }

  // A style sheet is written as CSS, not escaped: a "data-blocked-src=" in it is spelt with its
  // "c" as the CSS escape "\63 ", which a name, a string and an address read as the same letter
  // (in a comment it does not matter), so that the page's textual restore only ever meets ours.
  void append_style_text(std::string_view css) {
    constexpr std::string_view kMarkerName = kBlockedMarker.substr(0, kBlockedMarker.size() - 2);
    for (std::size_t at = css.find(kBlockedMarker); at != std::string_view::npos; at = css.find(kBlockedMarker)) {
      out_.append(css.substr(0, at));
      out_.append(kMarkerName);
      out_.append("\\63 =");
      css.remove_prefix(at + kBlockedMarker.size());
    }
    out_.append(css);
  }

  // Iterative, so that depth costs heap rather than stack.
  void walk_children(const GumboNode* parent) {
    struct Frame {
      const GumboNode* node;
      unsigned next;
      bool close;
    };
    std::vector<Frame> stack{{parent, 0, false}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector& children = top.node->v.element.children;
      if (top.next >= children.length) {
        if (top.close) {
          out_.append("</");
          out_.append(gumbo_normalized_tagname(top.node->v.element.tag));
          out_.push_back('>');
        }
        stack.pop_back();
        continue;
      }
      auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
          append_escaped(out_, child->v.text.text, false);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& el = child->v.element;
          Policy policy = el.tag_namespace == GUMBO_NAMESPACE_HTML ? policy_of(el.tag) : Policy::Drop;
          if (policy == Policy::Drop) break;
          if (el.tag == GUMBO_TAG_STYLE) {
            style_element(child);
            break;
          }
          bool keep = policy == Policy::Keep;
          if (keep) {
            start_tag(el);
            if (is_void(el.tag)) break;
            if (el.tag == GUMBO_TAG_PRE) leading_newline(el);
          }
          stack.push_back({child, 0, keep});
          break;
        }
        default:  // comments, CDATA, the document
          break;
      }
    }
  }

  // The parser drops one newline right after <pre>; a text that starts with one needs another.
  void leading_newline(const GumboElement& el) {
    if (el.children.length == 0) return;
    auto* first = static_cast<const GumboNode*>(el.children.data[0]);
    if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
        first->v.text.text[0] == '\n') {
      out_.push_back('\n');
    }
  }

  void start_tag(const GumboElement& el) {
    out_.push_back('<');
    out_.append(gumbo_normalized_tagname(el.tag));
    if (el.tag == GUMBO_TAG_IMG) {
      image_attributes(el);
    } else {
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        attribute(el.tag, attr);
      }
    }
    out_.push_back('>');
  }

  void attribute(GumboTag tag, const GumboAttribute* attr) {
    const AttrRule* rule = rule_for(tag, attr->name);
    if (rule == nullptr) return;
    std::string_view value = attr_value(attr);
    switch (rule->kind) {
      case AttrKind::Plain:
        append_attribute(out_, attr->name, value);
        break;
      case AttrKind::Style: {
        std::string css = sanitize::filter_style_declarations(value);
        if (css.find_first_not_of(" \t\n\f;") != std::string::npos) append_attribute(out_, attr->name, css);
        break;
      }
      case AttrKind::Href:
      case AttrKind::Cite: {
        auto verdict = sanitize::judge_url(value, UrlUse::Link);
        if (verdict.kind != UrlKind::Refused) append_attribute(out_, attr->name, verdict.url);
        break;
      }
      case AttrKind::Background: {
        auto verdict = sanitize::judge_url(value, UrlUse::Background);
        bool keep = verdict.kind == UrlKind::Local || (verdict.kind == UrlKind::Remote && !block_);
        if (keep) append_attribute(out_, attr->name, verdict.url);
        break;
      }
      case AttrKind::Fragment:
        if (value.starts_with("#")) append_attribute(out_, attr->name, value);
        break;
      case AttrKind::Src:
      case AttrKind::Srcset:
        break;  // images only, see image_attributes
    }
  }

  void image_attributes(const GumboElement& el) {
    // First decide whether the picture is remote and which address it would load.
    const GumboAttribute* src = nullptr;
    const GumboAttribute* srcset = nullptr;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      std::string_view name = attr->name;
      if (name == "src") src = attr;
      if (name == "srcset") srcset = attr;
    }
    sanitize::UrlVerdict src_verdict;
    if (src != nullptr) src_verdict = sanitize::judge_url(attr_value(src), UrlUse::Image);
    std::vector<sanitize::SrcsetCandidate> kept_candidates;
    std::string first_remote;
    bool srcset_remote = false;
    if (srcset != nullptr) {
      for (auto& candidate : sanitize::parse_srcset(attr_value(srcset))) {
        auto verdict = sanitize::judge_url(candidate.url, UrlUse::Image);
        if (verdict.kind == UrlKind::Refused) continue;
        if (verdict.kind == UrlKind::Remote) {
          if (!srcset_remote) first_remote = verdict.url;
          srcset_remote = true;
        }
        candidate.url = std::move(verdict.url);
        kept_candidates.push_back(std::move(candidate));
      }
    }
    const GumboAttribute* blocked_at = nullptr;
    std::string blocked_url;
    if (block_) {
      if (src_verdict.kind == UrlKind::Remote) {
        blocked_at = src;
        blocked_url = src_verdict.url;
      } else if (src_verdict.kind == UrlKind::Refused && srcset_remote) {
        blocked_at = srcset;
        blocked_url = first_remote;
      }
    }

    for (unsigned i = 0; i < el.attributes.length; ++i) {
      auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      if (attr == blocked_at) {
        append_blocked_image(out_, blocked_url);
        continue;
      }
      std::string_view name = attr->name;
      if (attr == src) {
        if (src_verdict.kind != UrlKind::Refused) append_attribute(out_, name, src_verdict.url);
      } else if (attr == srcset) {
        // A remote candidate would load even when src is blocked or local.
        if (kept_candidates.empty() || (block_ && srcset_remote)) continue;
        append_attribute(out_, name, join_srcset(kept_candidates));
      } else if (blocked_at != nullptr && (name == "class" || name == "title")) {
        continue;  // the placeholder's own class and title must be the ones that count
      } else {
        attribute(el.tag, attr);
      }
    }
  }

  static std::string join_srcset(const std::vector<sanitize::SrcsetCandidate>& candidates) {
    std::string out;
    for (const auto& c : candidates) {
      if (!out.empty()) out.append(", ");
      out.append(c.url);
      if (!c.descriptors.empty()) {
        out.push_back(' ');
        out.append(c.descriptors);
      }
    }
    return out;
  }

  bool block_;
  std::string out_;
};

// When the parser gives up, the body is still shown, as text.
std::string as_plain_text(std::string_view html) {
  std::string out = "<pre style=\"white-space:pre-wrap\">";
  append_escaped(out, html, false);
  out.append("</pre>");
  return out;
}

}  // namespace

std::string sanitize_html(std::string_view html, bool block_remote_images) {
  std::string repaired;
  if (!is_valid_utf8(html)) {
    repaired = utf8_lossy(html);
    html = repaired;
  }
  std::optional<std::string> flattened = sanitize::limit_markup(html, attribute_matters);
  if (flattened) html = *flattened;

  // The tree lives in the arena until the lease ends, after the writer has read it; the
  // parser's own freeing of the tree would only walk it.
  sanitize::ArenaLease lease;
  ParseBudget budget;
  budget.limit = html.size() * 48 + (std::size_t{64} << 20);
  budget.arena = &lease.arena();
  GumboOptions options = parse_options(budget);
  GumboOutput* output = parse_within(budget, options, html);
  if (output == nullptr) return as_plain_text(html);
  Writer writer(block_remote_images, html.size());
  writer.document(output);
  return writer.take();
}

}  // namespace tidewell
