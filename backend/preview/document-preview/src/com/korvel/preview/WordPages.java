package com.korvel.preview;

import org.apache.poi.hwpf.HWPFDocument;
import org.apache.poi.hwpf.usermodel.Paragraph;
import org.apache.poi.hwpf.usermodel.Range;
import org.apache.poi.poifs.filesystem.DirectoryNode;

/** Word documents: the main text, paragraph by paragraph; headers, footers and notes are left out. */
final class WordPages {
    private WordPages() {
    }

    static void build(DirectoryNode root, PageStream out) throws Exception {
        HWPFDocument document = new HWPFDocument(root);
        Range range = document.getRange();
        TextPages pages = new TextPages(out);
        int count = range.numParagraphs();
        for (int i = 0; i < count; i++) {
            Paragraph paragraph = range.getParagraph(i);
            if (paragraph.isTableRowEnd()) {
                continue;  // the mark that closes a table row holds no text of its own
            }
            if (!pages.add(paragraphText(paragraph.text()))) {
                return;
            }
        }
        pages.finish();
    }

    /**
     * The visible text of a paragraph. A field (between the marks 0x13 and 0x15) shows its result, the
     * part after 0x14, never its instruction code; fields nest. Paragraph, cell and page marks and the
     * anchors of pictures and notes are dropped.
     */
    static String paragraphText(String raw) {
        StringBuilder text = new StringBuilder(raw.length());
        // One bit per open field, set while that field's instruction code is being read.
        long inCode = 0;
        int depth = 0;
        for (int i = 0; i < raw.length(); i++) {
            char c = raw.charAt(i);
            if (c == '\u0013') {
                if (depth < 63) {
                    inCode |= 1L << depth;
                }
                depth++;
            } else if (c == '\u0014') {
                if (depth > 0 && depth <= 63) {
                    inCode &= ~(1L << (depth - 1));
                }
            } else if (c == '\u0015') {
                if (depth > 0) {
                    depth--;
                    if (depth < 63) {
                        inCode &= ~(1L << depth);
                    }
                }
            } else if (inCode == 0) {
                if (c == '\u001e') {
                    text.append('-');  // non-breaking hyphen
                } else if (c == '\u0007' || c == '\r' || c == '\u000c') {
                    continue;  // cell, paragraph and page marks
                } else {
                    text.append(c);
                }
            }
        }
        return Html.clean(text);
    }
}
