package com.korvel.preview;

/** A document this program does not read (too old a format, encrypted); reported like a damaged one. */
final class UnsupportedDocument extends Exception {
    private static final long serialVersionUID = 1L;

    UnsupportedDocument(String what) {
        super(what);
    }
}
