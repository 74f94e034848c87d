// Command receiver takes the pages that Veltor Scanner posts on "Guardar >>":
// one POST per page, multipart/form-data with the text field "id" (the session
// id) and the file field "file" (image/jpeg, or application/pdf for one PDF of
// every page). Each page is stored as RECEIVED_DIR/<id>/<file name>, e.g.
// received/A17/im0003.jpg. Names repeat (a resumed session starts again at
// im0000.jpg), so a page never replaces another: one whose name is taken by
// other bytes is kept as im0003-2.jpg; the same bytes again are a retry.
//
//	PORT=8000 go run .        # the upload URL is http://<host>:8000/upload
//
// Answer 2xx for a page you took; anything else (a redirect included) leaves
// the page on the clerk's computer and shows the status line in the window.
package main

import (
	"bytes"
	"crypto/hmac"
	"crypto/sha256"
	"encoding/hex"
	"strconv"
	"time"
	"errors"
	"fmt"
	"io"
	"log"
	"net/http"
	"os"
	"path/filepath"
	"regexp"
	"strings"
)

// A 300 dpi colour page is several megabytes. Behind nginx,
// client_max_body_size must allow as much (see ../nginx).
const maxBody = 33 << 20

var (
	sessionID = regexp.MustCompile(`^[A-Za-z0-9_-]{1,64}$`)
	pageName  = regexp.MustCompile(`^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$`)
)

// signedFor: with UPLOAD_SECRET set, only upload addresses your application
// signed are taken: ?t=<expiry>.<hex HMAC-SHA256 of "<id>.<expiry>">.
func signedFor(id, token string) bool {
	secret := os.Getenv("UPLOAD_SECRET")
	if secret == "" {
		return true
	}
	expiry, mac, ok := strings.Cut(token, ".")
	seconds, err := strconv.ParseInt(expiry, 10, 64)
	if !ok || err != nil || seconds < time.Now().Unix() {
		return false
	}
	h := hmac.New(sha256.New, []byte(secret))
	io.WriteString(h, id+"."+expiry)
	want := hex.EncodeToString(h.Sum(nil))
	return hmac.Equal([]byte(want), []byte(mac))
}

func digest(path string) ([]byte, error) {
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	h := sha256.New()
	if _, err := io.Copy(h, f); err != nil {
		return nil, err
	}
	return h.Sum(nil), nil
}

// storeWithoutOverwriting gives part the name name in folder, or name-2,
// name-3, ... when that is taken by other bytes; a name holding the same bytes
// already is a retry. os.Link fails rather than replace a file, so two
// requests never collide.
func storeWithoutOverwriting(part, folder, name string) error {
	defer os.Remove(part)
	ext := filepath.Ext(name)
	stem := strings.TrimSuffix(name, ext)
	mine, err := digest(part)
	if err != nil {
		return err
	}
	for n := 1; n < 10000; n++ {
		target := filepath.Join(folder, name)
		if n > 1 {
			target = filepath.Join(folder, fmt.Sprintf("%s-%d%s", stem, n, ext))
		}
		err := os.Link(part, target)
		if err == nil {
			return nil
		}
		if !errors.Is(err, os.ErrExist) {
			return err
		}
		if theirs, err := digest(target); err == nil && bytes.Equal(mine, theirs) {
			return nil
		}
	}
	return errors.New("no free name for " + name)
}

func upload(received string) http.HandlerFunc {
	return func(w http.ResponseWriter, r *http.Request) {
		if r.Method != http.MethodPost {
			http.Error(w, "POST only", http.StatusMethodNotAllowed)
			return
		}
		r.Body = http.MaxBytesReader(w, r.Body, maxBody)
		// Up to 8 MiB in memory, the rest in temporary files.
		if err := r.ParseMultipartForm(8 << 20); err != nil {
			if r.ContentLength > maxBody {
				http.Error(w, "page too large", http.StatusRequestEntityTooLarge)
			} else {
				http.Error(w, "not a form", http.StatusBadRequest)
			}
			return
		}
		defer r.MultipartForm.RemoveAll()

		id := r.FormValue("id")
		if !sessionID.MatchString(id) {
			http.Error(w, "missing or unusable id", http.StatusBadRequest)
			return
		}
		if !signedFor(id, r.URL.Query().Get("t")) {
			http.Error(w, "upload address not signed for this session", http.StatusForbidden)
			return
		}
		page, header, err := r.FormFile("file")
		if err != nil {
			http.Error(w, "no file", http.StatusBadRequest)
			return
		}
		defer page.Close()

		// The station sends the page's full path on the clerk's computer
		// (/home/clerk/.cache/veltorscan/A17/im0003.jpg, C:\Users\...\im0003.jpg);
		// Go keeps the Windows form whole on Linux. Never join it to a
		// folder: keep its last part, and only a plain name.
		name := header.Filename
		if i := strings.LastIndexAny(name, `/\`); i >= 0 {
			name = name[i+1:]
		}
		if !pageName.MatchString(name) {
			http.Error(w, "unusable file name", http.StatusBadRequest)
			return
		}

		folder := filepath.Join(received, id)
		if err := os.MkdirAll(folder, 0o750); err != nil {
			http.Error(w, "cannot create the folder", http.StatusInternalServerError)
			return
		}
		// Written whole under a temporary name first, so no reader sees half a page.
		out, err := os.CreateTemp(folder, ".upload-*.part")
		if err != nil {
			http.Error(w, "cannot store the page", http.StatusInternalServerError)
			return
		}
		_, copyErr := io.Copy(out, page)
		closeErr := out.Close()
		if copyErr != nil || closeErr != nil || storeWithoutOverwriting(out.Name(), folder, name) != nil {
			os.Remove(out.Name())
			http.Error(w, "cannot store the page", http.StatusInternalServerError)
			return
		}
		w.Header().Set("Content-Type", "text/plain")
		io.WriteString(w, "ok\n")
	}
}

func main() {
	received := os.Getenv("RECEIVED_DIR")
	if received == "" {
		received = "received"
	}
	port := os.Getenv("PORT")
	if port == "" {
		port = "8000"
	}
	http.HandleFunc("/upload", upload(received))
	log.Fatal(http.ListenAndServe("127.0.0.1:"+port, nil))
}
