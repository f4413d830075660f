package com.korvel.preview;

import java.io.ByteArrayInputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

import org.apache.poi.poifs.filesystem.DirectoryNode;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;

/**
 * Turns one legacy binary Office document (Word, Excel or PowerPoint in a compound file) into read-only
 * HTML pages for the application's preview pane.
 *
 * The document arrives whole on standard input; the pages leave on standard output as a page stream
 * (see {@link PageStream}). A document this program cannot read (encrypted, damaged, truncated, an
 * unknown or too old format) ends with exit code 0 and no output, so the caller can tell the user so;
 * a failure of the program itself (out of memory, a missing library, an output error) ends with a
 * non-zero code. Nothing in the document is run, followed or evaluated: no macros, no external links,
 * no formulas (a formula cell shows the result the document has stored).
 */
public final class DocumentPreview {
    /** The caller never sends more; anything larger is refused unread. */
    static final int MAX_INPUT_BYTES = 32 * 1024 * 1024;

    static final int EXIT_OUTPUT_FAILED = 2;
    static final int EXIT_INTERNAL_FAILURE = 3;

    private DocumentPreview() {
    }

    public static void main(String[] args) {
        int exitCode;
        try {
            byte[] input = readBounded(System.in, MAX_INPUT_BYTES);
            PageStream pages = input == null ? null : convert(input);
            if (pages != null) {
                OutputStream out = new FileOutputStream(FileDescriptor.out);
                pages.writeTo(out);
                out.flush();
            }
            exitCode = 0;
        } catch (IOException e) {
            exitCode = EXIT_OUTPUT_FAILED;
        } catch (Throwable e) {
            // Out of memory, a stack overflow, a missing class: our own failure, not the document's verdict.
            exitCode = EXIT_INTERNAL_FAILURE;
        }
        // halt: no shutdown hooks or finalisers of the libraries get to run after the answer is out.
        Runtime.getRuntime().halt(exitCode);
    }

    /**
     * The pages of a document, or null when it cannot be read. Exceptions thrown while parsing mean a
     * damaged, encrypted or unsupported document; Errors (memory, stack) propagate as our own failure.
     */
    static PageStream convert(byte[] input) {
        try {
            POIFSFileSystem fs = new POIFSFileSystem(new ByteArrayInputStream(input));
            DirectoryNode root = fs.getRoot();
            PageStream pages = new PageStream();
            if (root.hasEntry("WordDocument")) {
                WordPages.build(root, pages);
            } else if (root.hasEntry("Workbook")) {
                SheetPages.build(root, pages);
            } else if (root.hasEntry("PowerPoint Document")) {
                SlidePages.build(root, pages);
            } else {
                return null;  // an encrypted OOXML package, an older workbook ("Book"), or something else
            }
            return pages.pageCount() > 0 ? pages : null;
        } catch (Exception e) {
            return null;
        }
    }

    /** All bytes of the stream, or null when it holds more than limit bytes. */
    static byte[] readBounded(InputStream in, int limit) throws IOException {
        byte[] buffer = new byte[1 << 16];
        java.io.ByteArrayOutputStream all = new java.io.ByteArrayOutputStream(1 << 20);
        int n;
        while ((n = in.read(buffer)) > 0) {
            if (all.size() + n > limit) {
                return null;
            }
            all.write(buffer, 0, n);
        }
        return all.toByteArray();
    }
}
