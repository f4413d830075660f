package com.korvel.preview;

import org.apache.poi.hwpf.model.ComplexFileTable;
import org.apache.poi.hwpf.model.FibBase;
import org.apache.poi.hwpf.model.FileInformationBlock;
import org.apache.poi.hwpf.model.SubdocumentType;
import org.apache.poi.poifs.filesystem.DirectoryNode;

/**
 * Word documents: the main text, paragraph by paragraph; headers, footers, notes and text boxes are
 * left out. Only the file information block and the piece table are read: building the whole document
 * model (styles, character and paragraph runs) would cost several times as long for text the preview
 * does not format anyway.
 */
final class WordPages {
    /** Word 97 and later; older files use another layout. */
    private static final int FIRST_SUPPORTED_NFIB = 106;

    private WordPages() {
    }

    static void build(DirectoryNode root, PageStream out) throws Exception {
        String text = mainText(root);
        TextPages pages = new TextPages(out);
        if (addParagraphs(text, pages)) {
            pages.finish();
        }
    }

    /** The characters of the main document, marks included; throws for files this program cannot read. */
    static String mainText(DirectoryNode root) throws Exception {
        byte[] main = Streams.read(root, "WordDocument");
        FileInformationBlock fib = new FileInformationBlock(main);
        FibBase base = fib.getFibBase();
        if (base.getNFib() < FIRST_SUPPORTED_NFIB) {
            throw new UnsupportedDocument("Word 6 or older");
        }
        if (base.isFEncrypted()) {
            throw new UnsupportedDocument("encrypted");
        }
        byte[] table = Streams.read(root, base.isFWhichTblStm() ? "1Table" : "0Table");
        fib.fillVariableFields(main, table);
        StringBuilder all = new ComplexFileTable(main, table, fib.getFcClx(), base.getFcMin())
                .getTextPieceTable().getText();
        int length = Math.min(all.length(), Math.max(0, fib.getSubdocumentTextStreamLength(SubdocumentType.MAIN)));
        return all.substring(0, length);
    }

    /**
     * Splits the text at paragraph (0x0D) and cell (0x07) marks. A field (between the marks 0x13 and
     * 0x15) shows its result, the part after 0x14, never its instruction code; fields nest. An empty
     * cell and the mark that closes a table row give no paragraph. Control characters other than tab
     * are dropped (a line break becomes a line feed), lone surrogate halves become U+FFFD. False once
     * the pages are full. One pass over a char array: see {@link CharBuffer} for why.
     */
    static boolean addParagraphs(String text, TextPages pages) {
        char[] chars = text.toCharArray();
        int n = chars.length;
        char[] paragraph = new char[4096];
        int length = 0;
        // One bit per open field, set while that field's instruction code is being read.
        long inCode = 0;
        int depth = 0;
        for (int i = 0; i < n; i++) {
            char c = chars[i];
            if (c == '\u0013') {
                if (depth < 63) {
                    inCode |= 1L << depth;
                }
                depth++;
                continue;
            }
            if (c == '\u0014') {
                if (depth > 0 && depth <= 63) {
                    inCode &= ~(1L << (depth - 1));
                }
                continue;
            }
            if (c == '\u0015') {
                if (depth > 0) {
                    depth--;
                    if (depth < 63) {
                        inCode &= ~(1L << depth);
                    }
                }
                continue;
            }
            if (c == '\r' || c == '\u0007') {
                if ((c == '\r' || length > 0) && !pages.add(paragraph, length)) {
                    return false;
                }
                length = 0;
                // A field code never spans paragraphs; a damaged field must not hide the rest.
                inCode = 0;
                continue;
            }
            if (inCode != 0) {
                continue;
            }
            if (length + 2 > paragraph.length) {
                paragraph = java.util.Arrays.copyOf(paragraph, paragraph.length * 2);
            }
            if (c >= 0x20 && c < 0xd800 && c != 0x7f) {
                paragraph[length++] = c;
            } else if (c == '\t' || c == '\n') {
                paragraph[length++] = c;
            } else if (c == '\u000b') {
                paragraph[length++] = '\n';  // line break
            } else if (c == '\u001e') {
                paragraph[length++] = '-';  // non-breaking hyphen
            } else if (c >= 0xd800 && c <= 0xdbff) {
                if (i + 1 < n && chars[i + 1] >= 0xdc00 && chars[i + 1] <= 0xdfff) {
                    paragraph[length++] = c;
                    paragraph[length++] = chars[++i];
                } else {
                    paragraph[length++] = '\ufffd';
                }
            } else if (c >= 0xdc00 && c <= 0xdfff) {
                paragraph[length++] = '\ufffd';
            } else if (c > 0xdfff && c != '\ufffe' && c != '\uffff') {
                paragraph[length++] = c;
            }
            // Anything else is a control character (page breaks, picture and note anchors): dropped.
        }
        return length == 0 || pages.add(paragraph, length);
    }
}
