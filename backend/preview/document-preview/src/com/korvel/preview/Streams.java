package com.korvel.preview;

import java.io.IOException;
import java.io.InputStream;

import org.apache.poi.poifs.filesystem.DirectoryNode;
import org.apache.poi.poifs.filesystem.DocumentEntry;
import org.apache.poi.util.IOUtils;

/** Reading whole streams of the compound file. */
final class Streams {
    private Streams() {
    }

    static byte[] read(DirectoryNode root, String name) throws IOException {
        DocumentEntry entry = (DocumentEntry) root.getEntry(name);
        try (InputStream in = root.createDocumentInputStream(entry)) {
            return IOUtils.toByteArray(in, entry.getSize());
        }
    }
}
