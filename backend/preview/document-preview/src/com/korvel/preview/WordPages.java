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
     * cell and the mark that closes a table row give no paragraph. False once the pages are full.
     */
    static boolean addParagraphs(String text, TextPages pages) {
        StringBuilder paragraph = new StringBuilder();
        // One bit per open field, set while that field's instruction code is being read.
        long inCode = 0;
        int depth = 0;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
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
            } else if (c == '\r' || c == '\u0007') {
                if (c == '\r' || paragraph.length() > 0) {
                    if (!pages.add(Html.clean(paragraph))) {
                        return false;
                    }
                }
                paragraph.setLength(0);
                // A field code never spans paragraphs; a damaged field must not hide the rest.
                inCode = 0;
            } else if (inCode == 0) {
                if (c == '\u001e') {
                    paragraph.append('-');  // non-breaking hyphen
                } else if (c != '\u000c') {  // page and section breaks
                    paragraph.append(c);
                }
            }
        }
        return paragraph.length() == 0 || pages.add(Html.clean(paragraph));
    }
}
